// file_patch_inplace: one source window, one delta and one target piece in memory at a time.
// Longer than our other files: the undo journal's format is written and read only by this loop, and
// kept beside it so a change of either is seen with the other.
#include "core/patch/patch_file.h"

#include "base/errors.h"
#include "core/common/background_md5.h"
#include "core/logging/log.h"
#include "platform/c_files.h"
#include "platform/file_replace.h"

#include <spdlog/fmt/fmt.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw::patch {
namespace {

logging::Logger& logger()
{
    static auto instance = logging::get_logger("scripts.tools.game_updater");
    return instance;
}

// The text of an operating-system failure, as the launcher shows it elsewhere.
std::string os_error_text(int error_number, const std::filesystem::path& file)
{
    return fmt::format("[Errno {}] {}: '{}'", error_number, std::strerror(error_number), file.string());
}

[[noreturn]] void throw_os_error(int error_number, const std::filesystem::path& file)
{
    throw OsError(error_number, os_error_text(error_number, file), file.string());
}

// A fault of the patch file's content rather than of the file system: no error number.
[[noreturn]] void throw_format_error(const std::string& text, const std::filesystem::path& file)
{
    throw OsError(0, text, file.string());
}

// Printable ASCII as is, everything else as \xNN, inside b'...'.
std::string render_bytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string text = "b'";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == '\\' || c == '\'')
            text += fmt::format("\\{}", static_cast<char>(c));
        else if (c >= 0x20 && c < 0x7f)
            text += static_cast<char>(c);
        else
            text += fmt::format("\\x{:02x}", c);
    }
    return text + "'";
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class File
{
public:
    File(const std::filesystem::path& path, bool writable) : m_path(path)
    {
        m_file.reset(platform::open_c_file(path, writable ? "r+b" : "rb"));
        if (!m_file)
            throw_os_error(errno, m_path);
    }

    const std::filesystem::path& path() const { return m_path; }

    // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
    std::uint64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count)
    {
        seek(offset);
        const std::size_t got = std::fread(buffer, 1, count, m_file.get());
        if (got < count && std::ferror(m_file.get()))
            throw_os_error(errno, m_path);
        return got;
    }

    void write_at(std::uint64_t offset, const std::uint8_t* buffer, std::uint64_t count)
    {
        seek(offset);
        if (count > 0 && std::fwrite(buffer, 1, count, m_file.get()) != count)
            throw_os_error(errno ? errno : EIO, m_path);
    }

    // What has been written is on the disk when this returns.
    void sync()
    {
        errno = 0;
        if (!platform::sync_c_file(m_file.get()))
            throw_os_error(errno ? errno : EIO, m_path);
    }

    void resize(std::uint64_t size)
    {
        errno = 0;
        if (!platform::resize_c_file(m_file.get(), size))
            throw_os_error(errno ? errno : EIO, m_path);
    }

    std::uint64_t size()
    {
        errno = 0;
        if (std::fseek(m_file.get(), 0, SEEK_END) != 0)
            throw_os_error(errno, m_path);
        return tell();
    }

    // Closes the file, reporting a failed flush of written data.
    void close()
    {
        std::FILE* file = m_file.release();
        if (std::fclose(file) != 0)
            throw_os_error(errno ? errno : EIO, m_path);
    }

private:
    void seek(std::uint64_t offset)
    {
        if (!platform::seek_c_file(m_file.get(), offset))
            throw_os_error(errno, m_path);
    }

    std::uint64_t tell()
    {
        const auto position = platform::tell_c_file(m_file.get());
        if (position < 0)
            throw_os_error(errno, m_path);
        return static_cast<std::uint64_t>(position);
    }

    std::filesystem::path m_path;
    std::unique_ptr<std::FILE, FileCloser> m_file;
};

// The patch file, read front to back; a read past its end is a truncated patch.
class PatchReader
{
public:
    explicit PatchReader(const std::filesystem::path& path) : m_file(path, false), m_size(m_file.size()) {}

    std::uint64_t remaining() const { return m_size - m_offset; }
    std::uint64_t size() const { return m_size; }

    std::uint64_t read_int64(const char* what)
    {
        std::uint8_t bytes[8];
        read_exact(bytes, 8, what);
        return decode_int64(std::span<const std::uint8_t, 8>(bytes, 8));
    }

    void read_exact(std::uint8_t* buffer, std::uint64_t count, const char* what)
    {
        const std::uint64_t got = count > remaining() ? 0 : m_file.read_at(m_offset, buffer, count);
        if (got != count)
            throw_format_error(
                fmt::format("Patch file ended early: {} needs {} bytes at offset {}, the file has {}", what,
                            count, m_offset, m_size),
                m_file.path());
        m_offset += count;
    }

    std::uint64_t offset() const { return m_offset; }
    void seek(std::uint64_t offset) { m_offset = std::min(offset, m_size); }

    std::uint64_t read_some(std::uint8_t* buffer, std::uint64_t count)
    {
        const std::uint64_t got = m_file.read_at(m_offset, buffer, std::min(count, remaining()));
        m_offset += got;
        return got;
    }

private:
    File m_file;
    std::uint64_t m_size;
    std::uint64_t m_offset = 0;
};

// The next record's delta length, refused when the rest of the file cannot hold it or it exceeds the cap.
std::uint64_t read_delta_length(PatchReader& patch, std::uint64_t record, std::uint64_t max_delta_length,
                                const std::filesystem::path& patch_path)
{
    const std::uint64_t delta_length = patch.read_int64("a delta length");
    if (delta_length > patch.remaining())
        throw_format_error(
            fmt::format("Patch file ended early: record {} claims {} bytes of delta, {} are left", record,
                        delta_length, patch.remaining()),
            patch_path);
    if (delta_length > max_delta_length)
        throw PatchDecodeError(
            fmt::format("Failed patch file: record {} delta of {} bytes is too long", record, delta_length));
    return delta_length;
}

// The declared record count and every delta length must fit in the patch file, checked before the pack
// is touched: a patch cut short is refused while the pack is still intact. Bytes after the last record
// are no part of the patch and are left unread.
void check_layout(PatchReader& patch, std::uint64_t record_count, std::uint64_t max_delta_length,
                  const std::filesystem::path& patch_path)
{
    const std::uint64_t start = patch.offset();
    if (record_count > patch.remaining() / 8)
        throw_format_error(
            fmt::format("Patch file ended early: it declares {} records, {} bytes cannot hold them",
                        record_count, patch.remaining()),
            patch_path);
    for (std::uint64_t record = 1; record <= record_count; ++record) {
        const std::uint64_t delta_length = read_delta_length(patch, record, max_delta_length, patch_path);
        patch.seek(patch.offset() + delta_length);
    }
    if (patch.remaining() != 0)
        logger()->warn("Ignored {} bytes after the last of {} records: {}", patch.remaining(), record_count,
                       patch_path.string());
    patch.seek(start);
}

// The journal: a fixed header, the patch file's name, the undo copy and a CRC-32 of all of it. It is
// written to another name, put on the disk and renamed over the previous one, so the journal in place
// is always whole: the last record begun, or a record done when those after it changed nothing.
// The second version adds what the pack looked like when the record began, so a journal is never taken
// up on a pack replaced meanwhile; a journal of the first version cannot tell and is never taken up.
constexpr std::string_view JOURNAL_MAGIC_V1 = "TWPJRNL1";
constexpr std::string_view JOURNAL_MAGIC = "TWPJRNL2";
constexpr std::uint64_t MAX_JOURNAL_NAME = 4096;
// A record rewrites only the blocks of this size that it changes, and keeps only those for undo: a patch
// of scattered edits costs kilobytes per record, not the whole window twice.
constexpr std::uint64_t BLOCK = 4096;

struct JournalState
{
    std::uint64_t record = 0;       // the record being written; record_count + 1 once all are written
    std::uint64_t position = 0;     // where its target piece begins (the pack's final length after all)
    std::uint64_t pack_size = 0;    // the pack's length before it
    std::uint64_t record_count = 0; // of the patch file
    std::uint64_t patch_size = 0;   // of the patch file
    std::uint64_t delta_offset = 0; // of the record's delta length in the patch file
    std::uint32_t delta_crc = 0;    // CRC-32 of the record's delta
    std::string patch_name;
    // What the pack holds when the record begins (second version only): the CRC-32 of the pieces written
    // so far, [0, position), and of the bytes the record's piece lands on.
    bool pack_known = false;
    std::uint32_t prefix_crc = 0;
    std::uint64_t landing_length = 0;
    std::uint32_t landing_crc = 0;
};

// A stretch of a record's piece, from the piece's start.
struct Stretch
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The stretches where `target` differs from `current`, the pack's bytes where the piece lands; a piece
// that reaches past them (past the pack's end) differs there too.
std::vector<Stretch> changed_stretches(std::span<const std::uint8_t> current,
                                       std::span<const std::uint8_t> target)
{
    std::vector<Stretch> out;
    const auto add = [&out](std::uint64_t offset, std::uint64_t length) {
        if (!out.empty() && out.back().offset + out.back().length == offset)
            out.back().length += length;
        else
            out.push_back({offset, length});
    };
    const std::uint64_t overlap = std::min(current.size(), target.size());
    for (std::uint64_t at = 0; at < overlap; at += BLOCK) {
        const std::uint64_t count = std::min(BLOCK, overlap - at);
        if (std::memcmp(current.data() + at, target.data() + at, count) != 0)
            add(at, count);
    }
    if (target.size() > overlap)
        add(overlap, target.size() - overlap);
    return out;
}

void put_int(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        out += static_cast<char>(value & 0xff);
}

std::uint64_t get_int(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint32_t crc_of(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::filesystem::path journal_temp_path(const std::filesystem::path& journal)
{
    auto temp = journal;
    temp += ".new";
    return temp;
}

// Writes the journal of a record: its state and, for each stretch the record changes within the pack,
// the bytes `current` holds there now.
void write_journal(const std::filesystem::path& journal, const JournalState& state,
                   const std::vector<Stretch>& changed, std::span<const std::uint8_t> current)
{
    std::vector<Stretch> undo;
    for (const Stretch& stretch : changed)
        if (stretch.offset < current.size())
            undo.push_back({stretch.offset, std::min(stretch.length, current.size() - stretch.offset)});

    std::string header(JOURNAL_MAGIC);
    for (const std::uint64_t value : {state.record, state.position, state.pack_size, state.record_count,
                                      state.patch_size, state.delta_offset})
        put_int(header, value, 8);
    put_int(header, state.delta_crc, 4);
    put_int(header, state.prefix_crc, 4);
    put_int(header, current.size(), 8);
    put_int(header, crc_of(0, current), 4);
    put_int(header, state.patch_name.size(), 8);
    header += state.patch_name;
    put_int(header, undo.size(), 8);

    const auto temp = journal_temp_path(journal);
    std::error_code error;
    std::filesystem::create_directories(journal.parent_path(), error);
    if (error)
        throw_os_error(error.value(), journal.parent_path());
    std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(temp, "wb"));
    if (!file)
        throw_os_error(errno, temp);
    std::uint32_t crc = 0;
    const auto put = [&](std::span<const std::uint8_t> part) {
        errno = 0;
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), file.get()) != part.size())
            throw_os_error(errno ? errno : EIO, temp);
        crc = crc_of(crc, part);
    };
    put(bytes_of(header));
    for (const Stretch& stretch : undo) {
        std::string place;
        put_int(place, stretch.offset, 8);
        put_int(place, stretch.length, 8);
        put(bytes_of(place));
        put(current.subspan(stretch.offset, stretch.length));
    }
    std::string trailer;
    put_int(trailer, crc, 4);
    put(bytes_of(trailer));
    if (!platform::sync_c_file(file.get()))
        throw_os_error(errno ? errno : EIO, temp);
    if (std::fclose(file.release()) != 0)
        throw_os_error(errno ? errno : EIO, temp);
    if (const auto replaced = platform::replace_file(temp, journal))
        throw_os_error(replaced.default_error_condition().value(), journal);
    if (!platform::sync_folder(journal.parent_path()))
        throw_os_error(errno ? errno : EIO, journal.parent_path());
}

struct UndoCopy
{
    std::vector<Stretch> stretches;
    ByteBuffer bytes; // the stretches' bytes, one after the other
};

// The whole journal, checked; false when it is missing or damaged.
bool read_journal(const std::filesystem::path& journal, JournalState& state, UndoCopy& undo)
{
    std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(journal, "rb"));
    if (!file)
        return false;
    const std::int64_t size = platform::c_file_size(file.get());
    constexpr std::uint64_t FIXED = 8 + 6 * 8 + 4 + 8;
    if (size < 0 || static_cast<std::uint64_t>(size) < FIXED + 8 + 4)
        return false;
    ByteBuffer bytes;
    bytes.resize(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;
    const std::uint64_t body = bytes.size() - 4;
    if (crc_of(0, std::span<const std::uint8_t>(bytes.data(), body)) != get_int(bytes.data() + body, 4))
        return false;
    state.pack_known = std::memcmp(bytes.data(), JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size()) == 0;
    if (!state.pack_known && std::memcmp(bytes.data(), JOURNAL_MAGIC_V1.data(), JOURNAL_MAGIC_V1.size()) != 0)
        return false;
    std::uint64_t at = JOURNAL_MAGIC.size();
    // Every read is checked against the body: a CRC only says the bytes are as written.
    const auto take = [&](int count, std::uint64_t& value) {
        if (body - at < static_cast<std::uint64_t>(count))
            return false;
        value = get_int(bytes.data() + at, count);
        at += static_cast<std::uint64_t>(count);
        return true;
    };
    std::uint64_t crc = 0, name_length = 0, count = 0;
    if (!take(8, state.record) || !take(8, state.position) || !take(8, state.pack_size) ||
        !take(8, state.record_count) || !take(8, state.patch_size) || !take(8, state.delta_offset) ||
        !take(4, crc))
        return false;
    state.delta_crc = static_cast<std::uint32_t>(crc);
    if (state.pack_known) {
        std::uint64_t prefix_crc = 0, landing_crc = 0;
        if (!take(4, prefix_crc) || !take(8, state.landing_length) || !take(4, landing_crc))
            return false;
        state.prefix_crc = static_cast<std::uint32_t>(prefix_crc);
        state.landing_crc = static_cast<std::uint32_t>(landing_crc);
    }
    if (!take(8, name_length) || name_length > MAX_JOURNAL_NAME || body - at < name_length)
        return false;
    state.patch_name.assign(reinterpret_cast<const char*>(bytes.data() + at), name_length);
    at += name_length;
    if (!take(8, count) || count > (body - at) / 16)
        return false;
    undo.stretches.clear();
    undo.bytes.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        Stretch stretch;
        if (!take(8, stretch.offset) || !take(8, stretch.length) || body - at < stretch.length)
            return false;
        undo.bytes.insert(undo.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + stretch.length));
        at += stretch.length;
        undo.stretches.push_back(stretch);
    }
    return at == body;
}

void remove_journal(const std::filesystem::path& journal)
{
    std::error_code error;
    std::filesystem::remove(journal_temp_path(journal), error);
    if (!std::filesystem::remove(journal, error) && error)
        throw_os_error(error.value(), journal);
    platform::sync_folder(journal.parent_path());
}

// The CRC-32 of the pack's first `length` bytes; no value when it is shorter.
std::optional<std::uint32_t> prefix_crc_of(File& pack, std::uint64_t length)
{
    constexpr std::uint64_t READ = 1 << 20;
    ByteBuffer buffer;
    buffer.resize(static_cast<std::size_t>(std::min(READ, length)));
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < length;) {
        const std::uint64_t count = std::min(READ, length - at);
        if (pack.read_at(at, buffer.data(), count) != count)
            return std::nullopt;
        crc = crc_of(crc, std::span<const std::uint8_t>(buffer.data(), count));
        at += count;
    }
    return crc;
}

// Whether the pack is the one the journal's record was interrupted on: the pieces written before it as
// they were, and the bytes it lands on as they were once its undo copy is put back.
bool pack_matches_journal(File& pack, const JournalState& state, const UndoCopy& undo)
{
    if (!state.pack_known)
        return false;
    const std::uint64_t size = pack.size();
    if (size < state.position || prefix_crc_of(pack, state.position) != state.prefix_crc)
        return false;
    if (state.landing_length == 0)
        return true;
    if (size < state.pack_size || state.landing_length > size - state.position)
        return false;
    ByteBuffer landing;
    landing.resize(static_cast<std::size_t>(state.landing_length));
    if (pack.read_at(state.position, landing.data(), landing.size()) != landing.size())
        return false;
    std::uint64_t from = 0;
    for (const Stretch& stretch : undo.stretches) {
        if (stretch.offset > landing.size() || stretch.length > landing.size() - stretch.offset)
            return false;
        std::memcpy(landing.data() + stretch.offset, undo.bytes.data() + from, stretch.length);
        from += stretch.length;
    }
    return crc_of(0, landing) == state.landing_crc;
}

// Puts the pack back as it was before the journal's record and gives the record to go on from; the
// patch reader then stands at that record's delta length, and `prefix_crc` holds the CRC-32 of the pieces
// before it.
std::uint64_t restore_from_journal(File& pack, PatchReader& patch, std::uint64_t record_count,
                                   std::uint64_t& position, std::uint32_t& prefix_crc,
                                   const PatchOptions& options)
{
    JournalState state;
    UndoCopy undo;
    if (!read_journal(options.journal, state, undo))
        throw_format_error(fmt::format("Patch journal missing or damaged: {}", options.journal.string()),
                           options.journal);
    const auto foreign = [&](const std::string& why) {
        throw PatchJournalMismatch(
            0,
            fmt::format("Patch journal {} does not belong to this patch: {}", options.journal.string(), why),
            options.journal.string());
    };
    if (state.record_count != record_count || state.patch_size != patch.size())
        foreign("another record count or size");
    if (state.record < 1 || state.record > record_count + 1)
        foreign("no such record");
    for (std::uint64_t record = 1; record < state.record; ++record) {
        const std::uint64_t delta_length = patch.read_int64("a delta length");
        patch.seek(patch.offset() + delta_length);
    }
    if (patch.offset() != state.delta_offset)
        foreign("another record layout");
    if (state.record <= record_count) {
        ByteBuffer delta;
        delta.resize(patch.read_int64("a delta length"));
        patch.read_exact(delta.data(), delta.size(), "a delta");
        if (crc_of(0, delta) != state.delta_crc)
            foreign("another delta");
        patch.seek(state.delta_offset);
    }
    // Checked before anything is written: a pack replaced since must not get the rest of an old patch.
    if (!pack_matches_journal(pack, state, undo))
        foreign(state.pack_known ? "the pack is not the one it was interrupted on"
                                 : "written by an older launcher, which kept no record of the pack");
    if (state.record <= record_count) {
        std::uint64_t from = 0;
        for (const Stretch& stretch : undo.stretches) {
            pack.write_at(state.position + stretch.offset, undo.bytes.data() + from, stretch.length);
            from += stretch.length;
        }
        pack.resize(state.pack_size);
        pack.sync();
    }
    logger()->info("resume patch: {}, record {} of {}", state.patch_name, state.record, record_count);
    position = state.position;
    prefix_crc = state.prefix_crc;
    return state.record;
}

void apply_records(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                   const PatchOptions& options, bool resume)
{
    PatchReader patch(patch_path);
    std::uint8_t magic[8];
    const std::uint64_t magic_length = patch.read_some(magic, 8);
    if (magic_length < 8 || std::memcmp(magic, MAGIC.data(), MAGIC.size()) != 0)
        throw_format_error(fmt::format("Failed patch-file format: {}", render_bytes(magic, magic_length)),
                           patch_path);
    const std::uint64_t record_count = patch.read_int64("the record count");
    // A legitimate delta is about as long as its target at most; the cap keeps a forged length from
    // driving the allocation.
    const std::uint64_t max_target = options.limits.max_target_size;
    const std::uint64_t max_delta_length =
        max_target > (std::numeric_limits<std::uint64_t>::max() - 65536) / 2
            ? std::numeric_limits<std::uint64_t>::max()
            : 2 * max_target + 65536;
    check_layout(patch, record_count, max_delta_length, patch_path);

    const bool journaled = !options.journal.empty();
    File pack(path, true);
    std::uint64_t position = 0;
    std::uint64_t first = 1;
    std::uint32_t prefix_crc = 0; // of the pieces written so far, for the journal
    if (resume)
        first = restore_from_journal(pack, patch, record_count, position, prefix_crc, options);
    else if (journaled)
        remove_journal(options.journal); // left by another patch: it must not speak for this one

    ByteBuffer window;
    ByteBuffer delta;
    // With a digest, the records' pieces are decoded into the two targets in turn, so one can be decoded
    // while the other is still being hashed.
    const bool digest = options.patched_md5 && !resume;
    ByteBuffer targets[2];
    window.resize(options.chunk_size);
    for (std::size_t i = 0; i < (digest ? 2 : 1); ++i)
        targets[i].reserve(std::min(options.chunk_size, options.limits.max_target_size));
    // Declared after the targets: however the patch ends, the digest lets go of them before they are freed.
    std::optional<common::BackgroundMd5> md5;
    if (digest)
        md5.emplace();

    for (std::uint64_t record = first; record <= record_count; ++record) {
        ByteBuffer& target = targets[digest ? record % 2 : 0];
        if (md5)
            md5->wait_pending(1); // the other target's piece may still be hashed, not this one's
        const std::uint64_t pack_size = pack.size();
        const std::uint64_t window_length = pack.read_at(position, window.data(), options.chunk_size);
        const std::uint64_t delta_offset = patch.offset();
        const std::uint64_t delta_length = read_delta_length(patch, record, max_delta_length, patch_path);
        delta.resize(delta_length);
        patch.read_exact(delta.data(), delta_length, "a delta");

        const auto failure = vcdiff_decode(delta, std::span<const std::uint8_t>(window.data(), window_length),
                                           target, options.limits);
        if (failure)
            throw PatchDecodeError(fmt::format("Failed patch file: record {} of {} does not decode: {}",
                                               record, record_count, *failure));
        if (target.size() > options.max_pack_size || position > options.max_pack_size - target.size())
            throw PatchDecodeError(fmt::format("Failed patch file: the patched pack would exceed {} bytes",
                                               options.max_pack_size));
        // The pack's bytes where the piece lands: the window, and beyond it what a longer piece
        // overwrites, up to the pack's end.
        const std::uint64_t rest = pack_size > position ? pack_size - position : 0;
        const std::uint64_t landing = std::min(rest, std::max<std::uint64_t>(window_length, target.size()));
        if (landing > window_length) {
            window.resize(landing);
            if (pack.read_at(position + window_length, window.data() + window_length,
                             landing - window_length) != landing - window_length)
                throw_os_error(EIO, path);
        }
        if (md5)
            md5->add(target.data(), target.size());
        const auto current = std::span<const std::uint8_t>(window.data(), landing);
        const auto changed = changed_stretches(current, target);
        if (!changed.empty()) {
            if (journaled)
                write_journal(options.journal,
                              {.record = record,
                               .position = position,
                               .pack_size = pack_size,
                               .record_count = record_count,
                               .patch_size = patch.size(),
                               .delta_offset = delta_offset,
                               .delta_crc = crc_of(0, delta),
                               .patch_name = patch_path.filename().string(),
                               .prefix_crc = prefix_crc},
                              changed, current);
            for (const Stretch& stretch : changed)
                pack.write_at(position + stretch.offset, target.data() + stretch.offset, stretch.length);
            if (journaled)
                pack.sync();
        }
        window.resize(options.chunk_size);
        position += target.size();
        if (journaled)
            prefix_crc = crc_of(prefix_crc, target);
        if (journaled && record < record_count && options.stop_requested && options.stop_requested())
            throw StopRequested(fmt::format("Patch stopped after record {} of {}", record, record_count));
    }
    if (journaled)
        write_journal(options.journal,
                      {.record = record_count + 1,
                       .position = position,
                       .pack_size = pack.size(),
                       .record_count = record_count,
                       .patch_size = patch.size(),
                       .delta_offset = patch.offset(),
                       .patch_name = patch_path.filename().string(),
                       .prefix_crc = prefix_crc},
                      {}, {});
    pack.resize(position);
    if (journaled)
        pack.sync();
    pack.close();
    if (journaled)
        remove_journal(options.journal);
    // The pack is the records' pieces one after the other, cut to their end: what was hashed.
    if (md5)
        options.patched_md5(md5->finish());
}

} // namespace

std::uint64_t decode_int64(std::span<const std::uint8_t, 8> bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path)
{
    return file_patch_inplace(path, patch_path, PatchOptions{});
}

bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                        const PatchOptions& options)
{
    logger()->info("file_patch_inplace. path: {}, patch_path: {}", path.string(), patch_path.string());
    try {
        apply_records(path, patch_path, options, false);
    } catch (const OsError& error) {
        throw OsError(error.error_number(), fmt::format("Failed patch file: {}", error.what()),
                      error.filename());
    }
    return true;
}

std::optional<PatchJournalInfo> read_patch_journal(const std::filesystem::path& journal)
{
    JournalState state;
    UndoCopy undo;
    if (!read_journal(journal, state, undo))
        return std::nullopt;
    return PatchJournalInfo{state.patch_name, state.record, state.record_count};
}

bool resume_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                          const PatchOptions& options)
{
    logger()->info("resume_patch_inplace. path: {}, patch_path: {}, journal: {}", path.string(),
                   patch_path.string(), options.journal.string());
    try {
        if (options.journal.empty())
            throw_format_error("No patch journal given", path);
        apply_records(path, patch_path, options, true);
    } catch (const PatchJournalMismatch& error) {
        throw PatchJournalMismatch(error.error_number(), fmt::format("Failed patch file: {}", error.what()),
                                   error.filename());
    } catch (const OsError& error) {
        throw OsError(error.error_number(), fmt::format("Failed patch file: {}", error.what()),
                      error.filename());
    }
    return true;
}

} // namespace tw::patch
