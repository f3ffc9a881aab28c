// Reading archives through libzip: listing and the two extractions, with failures sorted into
// file-system errors (tw::OsError) and damaged archives (ZipFormatError).
// About 500 lines: the extraction's plan (which entries land where, refusing an archive that names one
// file twice) and its writing share one entry table; apart, each half would rebuild the other's.
#include "core/common/zip.h"

#include "base/errors.h"
#include "core/common/background_md5.h"
#include "core/common/common_log.h"
#include "core/common/digests.h"
#include "core/common/zip_entry_path.h"
#include "platform/c_files.h"
#include "platform/file_replace.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace tw::common {
namespace {

namespace fs = std::filesystem;
using detail::describe_error;

constexpr std::size_t BLOCK = 256 * 1024;
// With a digest on its own thread, blocks are read into this many buffers in turn: a buffer is filled
// again only once the digest is done with it, so the extraction runs ahead of the digest by up to this
// many blocks instead of waiting for each.
constexpr std::size_t DIGEST_BUFFERS = 8;
// The archive is read through a buffer this large: libzip asks for a few kilobytes at a time, each a
// system call without it.
constexpr std::size_t ARCHIVE_READ_BUFFER = 1024 * 1024;

// The file holds no zip archive at all (as opposed to a damaged one).
class NotZipArchive : public ZipFormatError
{
public:
    using ZipFormatError::ZipFormatError;
};

struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An open archive and the buffer its stream reads through, which must outlive the stream libzip closes.
struct Archive
{
    std::unique_ptr<char[]> read_buffer;
    std::unique_ptr<zip_t, ArchiveCloser> handle; // after the buffer: discarded before it is freed
    zip_t* get() const { return handle.get(); }
};

struct EntryCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

struct ZipError
{
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
};

[[noreturn]] void raise_os_error(int error_number, const fs::path& path)
{
    throw OsError(error_number, describe_error(std::error_code(error_number, std::generic_category()), path),
                  path.string());
}

// libzip marks failures of the system (open, read, seek, write) with an errno; everything else it
// reports is about the archive's bytes.
[[noreturn]] void raise(const zip_error_t* error, const fs::path& archive)
{
    const int code = zip_error_code_zip(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        raise_os_error(zip_error_code_system(error), archive);
    if (code == ZIP_ER_NOENT)
        raise_os_error(ENOENT, archive);
    if (code == ZIP_ER_MEMORY)
        throw std::bad_alloc();
    zip_error_t copy;
    zip_error_init_with_code(&copy, code);
    const std::string message = zip_error_strerror(&copy);
    zip_error_fini(&copy);
    if (code == ZIP_ER_NOZIP)
        throw NotZipArchive(message + ": '" + archive.string() + "'");
    throw ZipFormatError(message + ": '" + archive.string() + "'");
}

// Opens the archive for reading. Throws OsError when the file cannot be read and ZipFormatError when
// it is no zip archive.
Archive open_archive(const fs::path& path)
{
    std::error_code status_error;
    const auto status = fs::status(path, status_error);
    if (status_error)
        raise_os_error(status_error.value(), path);
    if (fs::is_directory(status))
        raise_os_error(EISDIR, path);
    // libzip takes a file of no bytes for a new, empty archive; as something to read it is no archive.
    if (fs::is_regular_file(status) && fs::file_size(path, status_error) == 0 && !status_error)
        throw NotZipArchive("Not a zip archive: '" + path.string() + "'");
    ZipError error;
    // Opened by the platform layer, so a name in any language reaches the file; libzip owns it then.
    std::FILE* file = platform::open_c_file(path, "rb");
    if (!file)
        raise_os_error(errno, path);
    auto read_buffer = std::make_unique<char[]>(ARCHIVE_READ_BUFFER);
    std::setvbuf(file, read_buffer.get(), _IOFBF, ARCHIVE_READ_BUFFER);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error.error);
    if (!source) {
        std::fclose(file);
        raise(&error.error, path);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error.error);
    if (!archive) {
        zip_source_free(source);
        raise(&error.error, path);
    }
    return {std::move(read_buffer), std::unique_ptr<zip_t, ArchiveCloser>(archive)};
}

struct EntryInfo
{
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0; // declared uncompressed size
};

EntryInfo entry_info(zip_t* archive, zip_uint64_t index, const fs::path& archive_path)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        raise(zip_get_error(archive), archive_path);
    return {stat.name, (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0,
            (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0};
}

void make_folders(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        raise_os_error(error.value(), folder);
    if (!fs::is_directory(folder, error))
        raise_os_error(EEXIST, folder);
}

std::filesystem::path partial_path(const fs::path& target)
{
    auto partial = target;
    partial += PARTIAL_SUFFIX;
    return partial;
}

// Removes the partial file unless the entry made it whole.
class PartialFile
{
public:
    explicit PartialFile(fs::path path) : m_path(std::move(path)) {}
    ~PartialFile()
    {
        if (m_keep)
            return;
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const fs::path& path() const { return m_path; }
    void keep() { m_keep = true; }

private:
    fs::path m_path;
    bool m_keep = false;
};

// Waits, when it goes, until the digest has hashed every block handed to it.
class DigestDrain
{
public:
    explicit DigestDrain(BackgroundMd5* md5) : m_md5(md5) {}
    ~DigestDrain()
    {
        if (m_md5)
            m_md5->wait_pending(0);
    }
    DigestDrain(const DigestDrain&) = delete;
    DigestDrain& operator=(const DigestDrain&) = delete;

private:
    BackgroundMd5* m_md5;
};

// Writes one entry's bytes to `target`, through a partial file renamed over it at the end. The bytes
// of a stored link are its text and are written as a plain file: nothing here ever creates a link. An
// entry that inflates beyond the size it declares (a zip bomb) is a damaged archive as soon as it does:
// the space check before the extraction counted the declared sizes, so nothing more may be written.
// Failures name the target, the file the player knows.
void write_entry(zip_t* archive, zip_uint64_t index, const EntryInfo& entry, const fs::path& target,
                 const fs::path& archive_path, const ZipRules& rules)
{
    make_folders(target.parent_path());
    EntryReader reader(zip_fopen_index(archive, index, 0));
    if (!reader)
        raise(zip_get_error(archive), archive_path);
    PartialFile partial(partial_path(target));
    errno = 0;
    std::ofstream out(partial.path(), std::ios::binary | std::ios::trunc);
    if (!out)
        raise_os_error(errno ? errno : EACCES, target);
    const std::size_t buffers = rules.md5 ? DIGEST_BUFFERS : 1;
    const auto memory = std::make_unique<char[]>(BLOCK * buffers);
    // Declared after the buffers: however this ends, the digest lets go of them before they are freed.
    const DigestDrain drain(rules.md5);
    std::uint64_t written = 0;
    for (std::size_t block = 0;; ++block) {
        if (rules.stop && rules.stop())
            throw StopRequested(
                fmt::format("Extraction stopped: {} of {}", entry.name, archive_path.string()));
        char* const buffer = memory.get() + (block % buffers) * BLOCK;
        if (rules.md5)
            rules.md5->wait_pending(buffers - 1);
        // libzip checks the entry's CRC-32 when the last byte has been read.
        const zip_int64_t count = zip_fread(reader.get(), buffer, BLOCK);
        if (count < 0)
            raise(zip_file_get_error(reader.get()), archive_path);
        if (count == 0)
            break;
        written += static_cast<std::uint64_t>(count);
        if (written > entry.size)
            throw ZipFormatError(fmt::format("Entry {} inflates beyond its declared {} bytes: '{}'",
                                             entry.name, entry.size, archive_path.string()));
        errno = 0;
        out.write(buffer, count);
        if (!out)
            raise_os_error(errno ? errno : EIO, target);
        if (rules.md5)
            rules.md5->add(buffer, static_cast<std::size_t>(count));
    }
    errno = 0;
    out.close();
    if (!out)
        raise_os_error(errno ? errno : EIO, target);
    if (const auto replaced = platform::replace_file(partial.path(), target))
        raise_os_error(replaced.default_error_condition().value(), target);
    partial.keep();
}

// A program packed on a Unix system stays a program: the execute bits an archive records for a plain
// file are added to the written file. Nothing else of the recorded mode is taken over (no set-id bits,
// no write bits for others), and a file system without such bits simply keeps the file as written.
void keep_execute_bits(zip_t* archive, zip_uint64_t index, const fs::path& target)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 ||
        opsys != ZIP_OPSYS_UNIX)
        return;
    constexpr zip_uint32_t TYPE_MASK = 0170000;
    constexpr zip_uint32_t REGULAR_FILE = 0100000;
    const zip_uint32_t mode = attributes >> 16;
    if ((mode & TYPE_MASK) != 0 && (mode & TYPE_MASK) != REGULAR_FILE)
        return;
    const auto execute = static_cast<fs::perms>(mode & 0111);
    if (execute == fs::perms::none)
        return;
    std::error_code ignored;
    fs::permissions(target, execute, fs::perm_options::add, ignored);
}

// A sum of sizes an archive declares: a hostile archive may declare sizes whose sum wraps around.
bool add_checked(std::uint64_t a, std::uint64_t b, std::uint64_t& sum)
{
    if (b > std::numeric_limits<std::uint64_t>::max() - a)
        return false;
    sum = a + b;
    return true;
}

struct Planned
{
    zip_uint64_t index;
    EntryInfo entry;
    fs::path target;
};

// Before anything is written: which entries will be, whether the archive stays within MAX_ZIP_ENTRIES,
// and whether the disk has room for what they declare (beyond the files they replace).
std::vector<Planned> plan(zip_t* archive, const fs::path& src_path, const fs::path& dst_path,
                          const std::function<bool(const EntryInfo&, const fs::path&)>& wanted,
                          const ZipRules& rules)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > MAX_ZIP_ENTRIES)
        throw ZipFormatError(fmt::format("Too many entries in {}: {} (at most {})", src_path.string(), count,
                                         MAX_ZIP_ENTRIES));
    std::vector<Planned> planned;
    // Each entry is written whole beside the file it replaces, which is freed only by the rename: the
    // disk must hold what the earlier entries added plus the whole of the entry being written.
    std::uint64_t added = 0;
    std::uint64_t needed = 0;
    const auto overflow = [&] {
        return ZipFormatError(
            fmt::format("Entries of {} declare more bytes than a disk can hold", src_path.string()));
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        if (rules.stop && rules.stop())
            throw StopRequested();
        const auto index = static_cast<zip_uint64_t>(i);
        EntryInfo entry = entry_info(archive, index, src_path);
        const auto relative = detail::entry_relative_path(entry.name);
        if (!relative)
            continue;
        fs::path target = dst_path / *relative;
        if (rules.refused && rules.refused(entry.name, target)) {
            detail::log()->error("Refused zip entry: {} in {}", entry.name, src_path.string());
            continue;
        }
        if (!wanted(entry, target))
            continue;
        if (!detail::is_folder_entry(entry.name)) {
            std::error_code error;
            const auto existing = fs::is_regular_file(target, error) ? fs::file_size(target, error) : 0;
            std::uint64_t peak = 0;
            if (!add_checked(added, entry.size, peak))
                throw overflow();
            needed = std::max(needed, peak);
            if (entry.size > existing && !add_checked(added, entry.size - existing, added))
                throw overflow();
        }
        planned.push_back({index, std::move(entry), std::move(target)});
    }
    std::error_code error;
    const auto space = fs::space(dst_path, error);
    if (!error && needed > space.available) {
        detail::log()->error(
            "Not enough space to extract {}: {} bytes needed, {} available (the disk is full)",
            src_path.string(), needed, space.available);
        throw OsError(
            ENOSPC,
            fmt::format("Not enough space to extract {}: {} bytes needed, {} available (the disk is full)",
                        src_path.string(), needed, space.available),
            dst_path.string());
    }
    return planned;
}

// Goes through the archive in order; `wanted(entry, target)` decides whether an entry is written.
void extract(const fs::path& src_path, const fs::path& dst_path,
             const std::function<bool(const EntryInfo&, const fs::path&)>& wanted, const ZipRules& rules = {})
{
    const Archive archive = open_archive(src_path);
    make_folders(dst_path);
    const auto planned = plan(archive.get(), src_path, dst_path, wanted, rules);
    // A digest speaks for one file: fed by two entries it would be the digest of neither.
    if (rules.md5 && std::count_if(planned.begin(), planned.end(), [](const Planned& item) {
                         return !detail::is_folder_entry(item.entry.name);
                     }) > 1)
        throw ZipFormatError(fmt::format("More than one file to digest in {}", src_path.string()));
    for (const Planned& item : planned) {
        if (rules.stop && rules.stop())
            throw StopRequested();
        if (detail::is_folder_entry(item.entry.name))
            make_folders(item.target);
        else {
            write_entry(archive.get(), item.index, item.entry, item.target, src_path, rules);
            keep_execute_bits(archive.get(), item.index, item.target);
        }
    }
}

// Whether the file ends with a zip end-of-central-directory record (it may be followed by a comment of
// up to 64 KiB).
bool has_end_record(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!in || error)
        return false;
    const std::uintmax_t tail = std::min<std::uintmax_t>(size, 22 + 65535);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(bytes.data(), static_cast<std::streamsize>(tail));
    return in && bytes.find(std::string("PK\x05\x06", 4)) != std::string::npos;
}

// The file an entry name lands on as a case-blind file system sees it: the relative path, ASCII letters
// in lower case, trailing dots and blanks of each component dropped (Windows drops them). No value for a
// name that lands nowhere.
std::optional<std::string> folded_spelling(std::string_view entry_name)
{
    if (detail::is_folder_entry(entry_name))
        return std::nullopt;
    const auto relative = detail::entry_relative_path(entry_name);
    if (!relative)
        return std::nullopt;
    std::string folded;
    for (const auto& component : *relative) {
        const auto bytes = component.u8string();
        std::string text(bytes.begin(), bytes.end());
        while (!text.empty() && (text.back() == '.' || text.back() == ' '))
            text.pop_back();
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        folded += '/' + text;
    }
    return folded;
}

} // namespace

void extract_zip(const fs::path& src_path, const fs::path& dst_path)
{
    detail::log()->info("extract_zip. src_path: {}, dst_path: {}", src_path.string(), dst_path.string());
    extract(src_path, dst_path, [](const EntryInfo&, const fs::path&) { return true; });
}

void extract_zip_entry(const fs::path& src_path, const std::string& entry_name, const fs::path& dst_path,
                       const ZipRules& rules)
{
    detail::log()->info("extract_zip_entry. src_path: {}, entry: {}, dst_path: {}", src_path.string(),
                        entry_name, dst_path.string());
    bool found = false;
    const auto wanted_spelling = folded_spelling(entry_name);
    extract(
        src_path, dst_path,
        [&](const EntryInfo& entry, const fs::path&) {
            // A second entry that lands on the wanted file, by its name or by a spelling a file system
            // folds into it, leaves the archive without one meaning: the archive is damaged. Found while
            // planning, so nothing is written.
            const bool same = entry.name == entry_name;
            if ((same && found) ||
                (!same && wanted_spelling && folded_spelling(entry.name) == wanted_spelling))
                throw ZipFormatError(
                    fmt::format("Entry {} appears more than once in {}", entry_name, src_path.string()));
            if (same) {
                found = true;
                return true;
            }
            detail::log()->warn("Ignored zip entry: {} in {}", entry.name, src_path.string());
            return false;
        },
        rules);
    if (!found)
        throw ZipFormatError(fmt::format("No entry {} in {}", entry_name, src_path.string()));
}

void extract_zip_smart(const fs::path& src_path, const fs::path& dst_path, const ZipRules& rules)
{
    detail::log()->info("extract_zip_smart. src_path: {}, dst_path: {}", src_path.string(),
                        dst_path.string());
    extract(
        src_path, dst_path,
        [](const EntryInfo& entry, const fs::path& target) {
            std::error_code error;
            const auto status = fs::status(target, error);
            if (fs::is_regular_file(status) && checksum_crc(target) == entry.crc)
                return false;
            if (fs::is_directory(status))
                return false;
            detail::log()->warn("Corrupted file: {}", target.string());
            return true;
        },
        rules);
}

std::vector<std::string> get_zip_files_list(const fs::path& src_path)
{
    detail::log()->info("get_zip_files_list. src_path: {}", src_path.string());
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::is_regular_file(src_path, error)) {
        detail::log()->warn("Invalid src_path: {}", src_path.string());
        return names;
    }
    try {
        const Archive archive = open_archive(src_path);
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i)
            names.push_back(entry_info(archive.get(), static_cast<zip_uint64_t>(i), src_path).name);
    } catch (const NotZipArchive&) {
        // libzip also calls an archive with a broken central directory "no zip archive"; the end
        // record tells a damaged archive from a file that never was one.
        if (has_end_record(src_path))
            detail::log()->error("Failed get zip handler: {}",
                                 "Zip archive inconsistent: '" + src_path.string() + "'");
        else
            detail::log()->warn("Invalid src_path: {}", src_path.string());
        names.clear();
    } catch (const std::exception& failure) {
        detail::log()->error("Failed get zip handler: {}", failure.what());
        names.clear();
    }
    return names;
}

} // namespace tw::common
