// create_zip: a streaming zip writer on zlib's deflate. libzip keeps entry names unique and so cannot
// write two entries of the same base name, which a flat archive of files from several folders needs.
#include "core/common/zip.h"

#include "core/common/common_log.h"
#include "platform/local_time.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>

namespace tw::common {
namespace {

namespace fs = std::filesystem;

// In a 32-bit size or offset field this value is a marker that the real number is in a zip64
// field. A size or offset equal to it therefore already counts as too large, hence the >= tests.
constexpr std::uint32_t ZIP32_LIMIT = 0xFFFFFFFF;
// The same kind of marker for the 16-bit entry count: 65534 entries are still stored directly,
// 65535 already need the zip64 record.
constexpr std::uint16_t ENTRY_COUNT_LIMIT = 0xFFFF;
// Deflate can grow incompressible data a little: past this size an entry is written as zip64 from the
// start, since its local header must be sized before the data is compressed.
constexpr std::uint64_t ZIP64_FROM = 0xF0000000;
constexpr std::size_t BLOCK = 256 * 1024;

// Not derived from std::exception, so create_zip catches it in a handler of its own.
struct WriteFailure
{
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason)
{
    throw WriteFailure{reason};
}

// A stream can fail without setting errno, so 0 is reported as EIO.
[[noreturn]] void fail_errno(int error_number, const fs::path& path)
{
    fail(detail::describe_error(std::error_code(error_number ? error_number : EIO, std::generic_category()),
                                path));
}

// Builds a zip record in memory. The calls are chained in the order of the record's fields, so
// their order is the layout.
class Bytes
{
public:
    Bytes& u16(std::uint32_t value) { return put(value, 2); }
    Bytes& u32(std::uint64_t value) { return put(value, 4); }
    Bytes& u64(std::uint64_t value) { return put(value, 8); }
    Bytes& text(const std::string& value)
    {
        m_data += value;
        return *this;
    }
    const std::string& data() const { return m_data; }

private:
    // Low byte first whatever the machine's own order: 0x04034b50 in 4 bytes becomes 50 4B 03 04.
    // Bytes above the given size are dropped silently, so the caller must have put a limit value
    // in place of a number that does not fit.
    Bytes& put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_data += static_cast<char>((value >> (8 * i)) & 0xFF);
        return *this;
    }
    std::string m_data;
};

struct Entry
{
    std::string name;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t header_offset = 0;
    // Decided before the first header is written and fixed from then on, because it changes the
    // header's length.
    bool zip64_header = false;
};

// MS-DOS date and time of the file's last change, in local time as zip tools expect.
void set_dos_time(Entry& entry, const fs::path& file)
{
    // If the time cannot be read, seconds stays 0. That lands around 1970, below the year 80 test,
    // so the entry gets 1980-01-01 at midnight.
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    std::time_t seconds = 0;
    if (!error)
        seconds = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written)));
    const std::tm local = platform::local_time(seconds);
    if (local.tm_year < 80) {
        entry.dos_date = (1 << 5) | 1; // the format starts on 1980-01-01
        return;
    }
    // Seconds are kept in steps of two: 13:45:30 gives 13 * 2048 + 45 * 32 + 15 = 28079, and so
    // does 13:45:31.
    entry.dos_time =
        static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // tm_year counts from 1900 and tm_mon from 0: 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639.
    entry.dos_date =
        static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

bool is_ascii(const std::string& text)
{
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass for
    // ASCII.
    for (const unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::uint16_t flags_of(const Entry& entry)
{
    return is_ascii(entry.name) ? 0 : 0x0800; // bit 11: the name is UTF-8
}

std::uint16_t version_needed(bool zip64)
{
    // Format version times ten: zip64 came with 4.5, deflate needs 2.0.
    return zip64 ? 45 : 20;
}

// Call add once per file, then finish once: without the directory that finish writes, the output
// is no readable archive. A failure in between throws and ends the whole archive.
class ZipWriter
{
public:
    ZipWriter(const fs::path& path, const ZipProgress& progress) : m_path(path), m_progress(progress)
    {
        errno = 0;
        m_out.open(path, std::ios::binary | std::ios::trunc);
        if (!m_out)
            fail_errno(errno, path);
    }

    void add(const fs::path& file)
    {
        errno = 0;
        std::ifstream in(file, std::ios::binary);
        std::error_code error;
        // Some platforms open a folder as a stream without complaint, so that is tested separately
        // and reported as EISDIR.
        if (!in || fs::is_directory(file, error))
            fail_errno(in ? EISDIR : errno, file);
        Entry entry;
        // Only the last component is kept, so a/x.txt and b/x.txt become two entries both named
        // x.txt.
        const auto name = file.filename().u8string();
        entry.name.assign(name.begin(), name.end());
        set_dos_time(entry, file);
        const auto size = fs::file_size(file, error);
        // When the size cannot be read, the 32-bit header is used and the check after compression
        // still catches an entry too large for it.
        entry.zip64_header = !error && size >= ZIP64_FROM;
        entry.header_offset = position();
        // Holds the place with zero CRC and sizes. The second write must be exactly as long, or it
        // would overwrite compressed data; only fixed-width fields change in between, so it is.
        write(local_header(entry));
        compress(in, file, entry);
        if (!entry.zip64_header && (entry.compressed >= ZIP32_LIMIT || entry.uncompressed >= ZIP32_LIMIT))
            fail("file grew past 4 GiB while it was archived: '" + file.string() + "'");
        // The sizes and the CRC are known only now: fill them into the local header.
        const std::uint64_t end = position();
        // The end was noted before this jump back, so that the next entry is appended after the
        // data instead of over it.
        m_out.seekp(static_cast<std::streamoff>(entry.header_offset));
        write(local_header(entry));
        m_out.seekp(static_cast<std::streamoff>(end));
        m_entries.push_back(std::move(entry));
    }

    void finish()
    {
        const std::uint64_t directory_offset = position();
        for (const Entry& entry : m_entries)
            write(central_header(entry));
        const std::uint64_t directory_size = position() - directory_offset;
        const std::uint64_t count = m_entries.size();
        // Large entry sizes do not matter here, as each entry carries its own in its extra field;
        // this concerns only the count and the directory's place and length.
        const bool zip64 =
            count >= ENTRY_COUNT_LIMIT || directory_offset >= ZIP32_LIMIT || directory_size >= ZIP32_LIMIT;
        if (zip64) {
            const std::uint64_t record_offset = position();
            Bytes record;
            // 44 is the length of what follows the size field: two versions (4), two disk numbers
            // (8) and four 64-bit values (32).
            record.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0);
            record.u64(count).u64(count).u64(directory_size).u64(directory_offset);
            // The locator, which readers find just before the end record, gives the offset of the
            // zip64 record above.
            record.u32(0x07064b50).u32(0).u64(record_offset).u32(1);
            write(record);
        }
        Bytes end;
        end.u32(0x06054b50).u16(0).u16(0);
        // Once zip64 is in use, the count, size and offset are all replaced by markers, even those
        // that would fit.
        end.u16(zip64 ? ENTRY_COUNT_LIMIT : count).u16(zip64 ? ENTRY_COUNT_LIMIT : count);
        end.u32(zip64 ? ZIP32_LIMIT : directory_size).u32(zip64 ? ZIP32_LIMIT : directory_offset).u16(0);
        write(end);
        // Closing flushes what is still buffered, so a full disk may show only here.
        m_out.close();
        if (!m_out)
            fail_errno(errno, m_path);
    }

private:
    std::uint64_t position() { return static_cast<std::uint64_t>(m_out.tellp()); }

    void write(const Bytes& bytes)
    {
        errno = 0;
        m_out.write(bytes.data().data(), static_cast<std::streamsize>(bytes.data().size()));
        if (!m_out)
            fail_errno(errno, m_path);
    }

    void write_raw(const unsigned char* data, std::size_t size)
    {
        errno = 0;
        m_out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!m_out)
            fail_errno(errno, m_path);
    }

    Bytes local_header(const Entry& entry) const
    {
        Bytes header;
        header.u32(0x04034b50).u16(version_needed(entry.zip64_header)).u16(flags_of(entry)).u16(Z_DEFLATED);
        header.u16(entry.dos_time).u16(entry.dos_date).u32(entry.crc);
        if (entry.zip64_header) {
            // The extra field takes 20 bytes: 2 for its id, 2 for its length and 16 for the two
            // sizes. Uncompressed comes first there, the reverse of the 32-bit fields.
            header.u32(ZIP32_LIMIT).u32(ZIP32_LIMIT).u16(entry.name.size()).u16(20).text(entry.name);
            header.u16(0x0001).u16(16).u64(entry.uncompressed).u64(entry.compressed);
        } else {
            header.u32(entry.compressed)
                .u32(entry.uncompressed)
                .u16(entry.name.size())
                .u16(0)
                .text(entry.name);
        }
        return header;
    }

    Bytes central_header(const Entry& entry) const
    {
        // Fields too large for 32 bits go, in this order, into the zip64 extra field.
        Bytes extra;
        const bool big_uncompressed = entry.zip64_header || entry.uncompressed >= ZIP32_LIMIT;
        const bool big_compressed = entry.zip64_header || entry.compressed >= ZIP32_LIMIT;
        // A small entry that starts past 4 GiB needs only its offset here: 8 bytes of values, 12
        // with id and length.
        const bool big_offset = entry.header_offset >= ZIP32_LIMIT;
        if (big_uncompressed)
            extra.u64(entry.uncompressed);
        if (big_compressed)
            extra.u64(entry.compressed);
        if (big_offset)
            extra.u64(entry.header_offset);
        const bool zip64 = !extra.data().empty();
        Bytes header;
        header.u32(0x02014b50).u16(version_needed(zip64)).u16(version_needed(zip64)).u16(flags_of(entry));
        header.u16(Z_DEFLATED).u16(entry.dos_time).u16(entry.dos_date).u32(entry.crc);
        header.u32(big_compressed ? ZIP32_LIMIT : entry.compressed);
        header.u32(big_uncompressed ? ZIP32_LIMIT : entry.uncompressed);
        header.u16(entry.name.size()).u16(zip64 ? extra.data().size() + 4 : 0).u16(0);
        header.u16(0).u16(0).u32(0).u32(big_offset ? ZIP32_LIMIT : entry.header_offset);
        header.text(entry.name);
        if (zip64)
            header.u16(0x0001).u16(extra.data().size()).text(extra.data());
        return header;
    }

    void compress(std::ifstream& in, const fs::path& file, Entry& entry)
    {
        z_stream stream{};
        // Negative window bits give raw deflate data without zlib's header and checksum, as zip
        // entries require.
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            fail("deflate is not available");
        // Frees zlib's state on each way out, including a throw from a failed read or write.
        const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&stream, &deflateEnd);
        auto input = std::make_unique<unsigned char[]>(BLOCK);
        auto output = std::make_unique<unsigned char[]>(BLOCK);
        uLong crc = crc32(0L, Z_NULL, 0);
        int flush = Z_NO_FLUSH;
        while (flush != Z_FINISH) {
            errno = 0;
            in.read(reinterpret_cast<char*>(input.get()), BLOCK);
            if (in.bad())
                fail_errno(errno, file);
            const auto count = static_cast<uInt>(in.gcount());
            // End of file shows only when a read comes up short. A file of exactly 256 KiB takes a
            // second round with no bytes, and an empty file one such round; both still finish the
            // deflate stream.
            flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
            crc = crc32(crc, input.get(), count);
            // Counted from the bytes read, not the size asked earlier, so the header matches the
            // data even if the file changed meanwhile.
            entry.uncompressed += count;
            m_read += count;
            stream.next_in = input.get();
            stream.avail_in = count;
            // A completely filled output buffer may mean more is waiting; one with room left means
            // deflate has taken the whole input.
            do {
                stream.next_out = output.get();
                stream.avail_out = BLOCK;
                // Z_BUF_ERROR is let through: it only says there was nothing left to do, as when
                // the previous round filled the buffer exactly.
                if (deflate(&stream, flush) == Z_STREAM_ERROR)
                    fail("deflate failed");
                const std::size_t produced = BLOCK - stream.avail_out;
                write_raw(output.get(), produced);
                entry.compressed += produced;
            } while (stream.avail_out == 0);
            if (m_progress)
                m_progress(m_read);
        }
        entry.crc = static_cast<std::uint32_t>(crc);
    }

    fs::path m_path;
    // Held by reference, so the caller's callback must outlive the writer.
    const ZipProgress& m_progress;
    // Runs on over all files, so progress reports a total for the archive, not for one file.
    std::uint64_t m_read = 0;
    std::ofstream m_out;
    std::vector<Entry> m_entries;
};

} // namespace

bool create_zip(const fs::path& dst_path, const std::vector<fs::path>& files_list,
                const ZipProgress& progress)
{
    detail::log()->info("create_zip. dst_path: {}, files_list: {}", dst_path.string(), files_list.size());
    bool created = false;
    try {
        ZipWriter writer(dst_path, progress);
        // Set only once the file is open: if opening fails, whatever stands at dst_path is not
        // removed.
        created = true;
        for (const auto& file : files_list)
            writer.add(file);
        writer.finish();
        return true;
    } catch (const WriteFailure& failure) {
        detail::log()->error("Failed create zip: {}", failure.reason);
    } catch (const std::exception& error) {
        detail::log()->error("Failed create zip: {}", error.what());
    }
    // A half-written archive would pass for a damaged one later: leave none behind.
    if (created) {
        // The writer went out of scope with the try block, so the file is closed by now; Windows
        // would refuse to remove an open one.
        std::error_code ignored;
        fs::remove(dst_path, ignored);
    }
    return false;
}

} // namespace tw::common
