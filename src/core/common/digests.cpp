// Digests through OpenSSL's EVP interface and zlib's CRC-32.
#include "core/common/digests.h"

#include "base/errors.h"
#include "core/common/common_log.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tw::common {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Each byte gives exactly two digits, the high four bits first, so 0x0a becomes "0a" and leading
// zeros are kept. The text is always twice as long as the digest: 16 bytes of MD5 give 32 digits,
// 32 bytes of SHA-256 give 64.
std::string to_hex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return hex;
}

// Opens `path` for reading with its own buffer turned off: reads go straight to the system. Gives the errno
// of a failed open.
std::ifstream open_unbuffered(const std::filesystem::path& path, int& error_number)
{
    std::ifstream in;
    // This has to come before open, because libstdc++ ignores a buffer change once the file is
    // open.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    // Cleared first, so that a value left by some earlier call is not taken for the reason of this
    // failure. When the open fails without setting errno, EIO stands in, and the caller still sees
    // a non-zero number.
    errno = 0;
    in.open(path, std::ios::binary);
    error_number = in ? 0 : (errno ? errno : EIO);
    return in;
}

// Blocks read from the system per call: a few hash blocks at once keep the system-call cost well below the
// digest's, while the digest still consumes HASH_CHUNK_SIZE at a time and memory stays constant.
constexpr std::size_t READ_BLOCKS_PER_CALL = 16;

// Feeds the file to `consume` in blocks of HASH_CHUNK_SIZE (the last one shorter); gives 0 or the errno of
// the failure.
template <typename Consume>
int read_blocks(const std::filesystem::path& path, Consume&& consume, const std::function<bool()>& stop = {})
{
    int error_number = 0;
    std::ifstream in = open_unbuffered(path, error_number);
    if (error_number)
        return error_number;
    // 8192 * 16 = 131072 bytes, allocated once and reused by every read.
    std::vector<char> buffer(HASH_CHUNK_SIZE * READ_BLOCKS_PER_CALL);
    while (true) {
        // Asked before every read, the first included, so a stop takes effect after at most one
        // buffer of further work.
        if (stop && stop())
            return ECANCELED;
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        // A read of 20000 bytes reaches `consume` as 8192, 8192 and 3616. This runs before the
        // state checks below because the last read of a file usually delivers data and sets eofbit
        // together.
        for (std::size_t offset = 0; offset < count; offset += HASH_CHUNK_SIZE)
            consume(reinterpret_cast<const unsigned char*>(buffer.data() + offset),
                    std::min(HASH_CHUNK_SIZE, count - offset));
        // A failed read sets badbit without eofbit; a short read at the end sets eofbit.
        if (in.bad())
            return errno ? errno : EIO;
        // A short read sets failbit along with eofbit, so the end has to be tested before the
        // general failure below. When the file size is an exact multiple of the buffer, one more
        // read delivers 0 bytes and ends here.
        if (in.eof())
            return 0;
        if (!in)
            return EIO;
    }
}

} // namespace

std::string get_hash(std::string_view key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The one-shot call needs no context of its own. It sets `length` to the bytes it wrote, so
    // only that part of the larger array is turned into text.
    if (EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return to_hex(digest.data(), length);
}

std::optional<std::string> checksum_md5(const std::filesystem::path& path)
{
    return checksum_md5(path, {});
}

// The digest context is set up before the file is opened, so a missing MD5 is logged without
// touching the file. All failures end in no value, and only a requested stop does so silently.
std::optional<std::string> checksum_md5(const std::filesystem::path& path, const std::function<bool()>& stop)
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        detail::log()->error("Failed checksum_md5: {}, {}", path.string(), "MD5 is not available");
        return std::nullopt;
    }
    const int error_number = read_blocks(
        path,
        [&](const unsigned char* data, std::size_t size) { EVP_DigestUpdate(context.get(), data, size); },
        stop);
    // ECANCELED alone could also be an errno from the system, so `stop` is asked once more to tell
    // the two apart. It must therefore go on answering true once it has done so, or the stop is
    // logged as a failure.
    if (error_number == ECANCELED && stop && stop())
        return std::nullopt;
    if (error_number) {
        detail::log()->error(
            "Failed checksum_md5: {}, {}", path.string(),
            detail::describe_error(std::error_code(error_number, std::generic_category()), path));
        return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return to_hex(digest.data(), length);
}

// Defined here and only declared in the header, which keeps OpenSSL's types out of every file that
// includes it.
struct Md5Stream::Context
{
    DigestContext md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// A constructed stream is ready for update at once; when MD5 cannot be set up, the constructor
// throws and no half-made object remains.
Md5Stream::Md5Stream() : m_context(std::make_unique<Context>())
{
    if (!m_context->md || EVP_DigestInit_ex(m_context->md.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

// Defaulted here rather than in the header, because unique_ptr needs the complete Context to
// delete it.
Md5Stream::~Md5Stream() = default;

void Md5Stream::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_context->md.get(), data, size);
}

std::string Md5Stream::finish()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md.get(), digest.data(), &length);
    // A finalised context takes no more data until it is initialised again. This makes the next
    // update begin a new digest in the same context.
    EVP_DigestInit_ex(m_context->md.get(), EVP_md5(), nullptr);
    return to_hex(digest.data(), length);
}

// One pass over the content feeds both digests, so size, MD5 and SHA-256 describe the same bytes.
// The caller's file position is moved to the start and is left where reading ended; the file is
// not closed here.
std::optional<OpenFileDigests> digests_of_open_file(std::FILE* file)
{
    DigestContext md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    DigestContext sha256(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md5 || !sha256 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1 || std::fseek(file, 0, SEEK_SET) != 0) {
        detail::log()->error("Failed digests of the open file");
        return std::nullopt;
    }
    OpenFileDigests out;
    std::vector<unsigned char> buffer(HASH_CHUNK_SIZE * READ_BLOCKS_PER_CALL);
    // A count of 0 ends the loop both at the end of the file and on an error; ferror below tells
    // which it was. A shorter count is still hashed in full.
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file)) {
        EVP_DigestUpdate(md5.get(), buffer.data(), count);
        EVP_DigestUpdate(sha256.get(), buffer.data(), count);
        out.size += count;
    }
    if (std::ferror(file)) {
        detail::log()->error("Failed digests of the open file: read error");
        return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The array and `length` serve both digests in turn: the first call sets 16, the second
    // overwrites it with 32. Each text has to be made before the next call.
    EVP_DigestFinal_ex(md5.get(), digest.data(), &length);
    out.md5 = to_hex(digest.data(), length);
    EVP_DigestFinal_ex(sha256.get(), digest.data(), &length);
    out.sha256 = to_hex(digest.data(), length);
    return out;
}

std::uint32_t checksum_crc(const std::filesystem::path& path)
{
    // With a null buffer crc32 gives its starting value, which is also the result for an empty
    // file.
    uLong crc = crc32(0L, Z_NULL, 0);
    const int error_number = read_blocks(path, [&](const unsigned char* data, std::size_t size) {
        // Each block continues from the previous result. A block holds at most HASH_CHUNK_SIZE
        // bytes, so the cast to uInt loses nothing.
        crc = crc32(crc, data, static_cast<uInt>(size));
    });
    // The return value has no room for a failure, since every 32-bit number is a possible CRC, so
    // errors are thrown here instead of logged.
    if (error_number)
        throw OsError(error_number,
                      detail::describe_error(std::error_code(error_number, std::generic_category()), path),
                      path.string());
    // uLong has 64 bits on some platforms, but the CRC uses only the lower 32.
    return static_cast<std::uint32_t>(crc);
}

} // namespace tw::common
