// file_patch_inplace: one source window, one delta and one target piece in memory at a time.
#include "core/patch/patch_file.h"

#include "core/base/errors.h"
#include "core/logging/log.h"
#include "platform/c_files.h"

#include <spdlog/fmt/fmt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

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

// The declared record count and every delta length must fill the patch file exactly, checked before the
// pack is touched: a patch cut short or padded is refused while the pack is still intact.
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
        throw_format_error(fmt::format("Patch file holds {} bytes after the last of its {} records",
                                       patch.remaining(), record_count),
                           patch_path);
    patch.seek(start);
}

void apply_records(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                   const PatchOptions& options)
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

    File pack(path, true);
    ByteBuffer window;
    ByteBuffer delta;
    ByteBuffer target;
    window.resize(options.chunk_size);
    target.reserve(std::min(options.chunk_size, options.limits.max_target_size));

    std::uint64_t position = 0;
    for (std::uint64_t record = 1; record <= record_count; ++record) {
        const std::uint64_t window_length = pack.read_at(position, window.data(), options.chunk_size);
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
        pack.write_at(position, target.data(), target.size());
        position += target.size();
    }
    pack.close();

    std::error_code error;
    std::filesystem::resize_file(path, position, error);
    if (error)
        throw_os_error(error.value(), path);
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
        apply_records(path, patch_path, options);
    } catch (const OsError& error) {
        throw OsError(error.error_number(), fmt::format("Failed patch file: {}", error.what()),
                      error.filename());
    }
    return true;
}

} // namespace tw::patch
