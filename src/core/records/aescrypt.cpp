// AES Crypt stream format version 2 with OpenSSL: AES-256-CBC, HMAC-SHA256, SHA-256 key stretching.
//
// Layout (integers big-endian): "AES" 0x02 0x00 | extensions (2-byte length + contents, 0x0000 ends) |
// IV1 (16) | AES-256-CBC(K1, IV1, IV2 || KEY2) (48) | HMAC-SHA256(K1, those 48) (32) |
// AES-256-CBC(KEY2, IV2, plaintext + fill) | plaintext length mod 16 (1) | HMAC-SHA256(KEY2, ciphertext)
// (32). K1 comes from 8192 rounds of D = SHA-256(D || password as UTF-16LE), starting from D = IV1 || 16
// zeros.
#include "core/records/aescrypt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::common {
namespace {

constexpr std::size_t BLOCK = 16;
constexpr std::size_t HMAC_SIZE = 32;
// The size octet and the closing HMAC, 33 bytes. Decryption has to withhold this many bytes from
// the cipher, because a stream does not announce where the ciphertext ends.
constexpr std::size_t TRAILER = 1 + HMAC_SIZE;
constexpr int KEY_ROUNDS = 8192;
constexpr std::size_t RESERVE_EXTENSION = 128;

using Bytes = std::vector<unsigned char>;

// Key material, wiped when it goes out of scope.
template <std::size_t N> struct Secret
{
    // Zero-filled from the start, so the buffer has defined contents before a key is written into
    // it. Copying is deleted so that a key cannot spread into duplicates. The destructor uses
    // OPENSSL_cleanse because a plain memset on a dying object may be optimised away.
    std::array<unsigned char, N> bytes{};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    const unsigned char* data() const { return bytes.data(); }
};

[[noreturn]] void openssl_failed(const char* what)
{
    throw std::runtime_error(std::string("OpenSSL failure: ") + what);
}

// UTF-16LE octets of a UTF-8 password, as the format hashes it.
Bytes password_octets(std::string_view utf8)
{
    // Refuses the empty passphrase, then walks the UTF-8 sequence by sequence, emitting one or two
    // 16-bit units for each, low octet first. For example C3 A9 (U+00E9) becomes E9 00.
    if (utf8.empty())
        throw std::invalid_argument("empty passphrase");
    Bytes out;
    auto put_unit = [&out](std::uint32_t unit) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The count of continuation bytes follows from the high bits of the lead byte; -1 marks a
        // byte that cannot start a sequence, such as a stray 0x80.
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xE  ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        // The negative case must be tested first, since -1 cast to size_t would be huge. The
        // second test needs the lead plus its continuations to fit: with 2 bytes left and extra =
        // 2 the sequence is cut short and refused, so the loop below stays inside the view.
        if (extra < 0 || utf8.size() - i <= static_cast<std::size_t>(extra))
            throw std::invalid_argument("passphrase is not UTF-8");
        // Shifting 0x3F leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 that gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                throw std::invalid_argument("passphrase is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Code points beyond 16 bits become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // whose upper bits give 0xD83D and whose lower ten bits give 0xDE00, stored as 3D D8 00
        // DE.
        if (code >= 0x10000) {
            code -= 0x10000;
            put_unit(0xD800 | (code >> 10));
            put_unit(0xDC00 | (code & 0x3FF));
        } else {
            put_unit(code);
        }
    }
    return out;
}

// One-entry cache for stretch_key. The key belongs to exactly the stored iv and password and may
// be used only while valid is set; the mutex guards all the other fields.
struct StretchMemo
{
    std::mutex mutex;
    bool on = false;
    std::array<unsigned char, BLOCK> iv{};
    Bytes password;
    std::array<unsigned char, 32> key{};
    bool valid = false;
};

StretchMemo& stretch_memo()
{
    static StretchMemo memo;
    return memo;
}

// Declared ahead because stretch_key calls it, while its definition needs sha256() further down.
void stretch_key_rounds(const unsigned char* iv1, const Bytes& password, Secret<32>& key);

void stretch_key(const unsigned char* iv1, const Bytes& password, Secret<32>& key)
{
    auto& memo = stretch_memo();
    // Held until return, across the rounds as well, so calls run one at a time and a second caller
    // with the same inputs finds the finished entry when the memo is on.
    std::lock_guard lock(memo.mutex);
    if (!memo.on) {
        stretch_key_rounds(iv1, password, key);
        return;
    }
    // Both inputs must match, since a change in either gives another key. The entry is marked
    // valid only after the rounds succeeded and every field was stored; if the rounds throw, the
    // previous entry stays as it was.
    if (!memo.valid || !std::equal(memo.iv.begin(), memo.iv.end(), iv1) || memo.password != password) {
        stretch_key_rounds(iv1, password, key);
        std::copy(iv1, iv1 + BLOCK, memo.iv.begin());
        memo.password = password;
        std::copy(key.data(), key.data() + 32, memo.key.begin());
        memo.valid = true;
        return;
    }
    std::copy(memo.key.begin(), memo.key.end(), key.data());
}

// Fetched once and kept for the process's life: looking SHA-256 up again in each of the 8192 rounds
// (what EVP_sha256() does) took three quarters of a stretch, and every start decrypts several files.
const EVP_MD* sha256()
{
    // The static is initialised once even when several threads arrive together. A failed fetch
    // leaves null in it, which is why the check runs on every call.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    if (!md)
        openssl_failed("EVP_MD_fetch SHA2-256");
    return md;
}

void stretch_key_rounds(const unsigned char* iv1, const Bytes& password, Secret<32>& key)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx)
        openssl_failed("EVP_MD_CTX_new");
    const EVP_MD* md = sha256();
    // The key buffer doubles as the running digest D, beginning as IV1 followed by 16 zero bytes.
    // Each round hashes D and then the password, and writes the result back over D; this works
    // because the update has consumed the old value before the final call overwrites it.
    std::copy(iv1, iv1 + BLOCK, key.data());
    std::fill(key.data() + BLOCK, key.data() + 32, 0);
    for (int round = 0; round < KEY_ROUNDS; ++round) {
        unsigned int length = 0;
        // Initialising again resets the one context for a fresh hash, so the 8192 rounds need a
        // single allocation.
        if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), key.data(), 32) != 1 ||
            EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), key.data(), &length) != 1)
            openssl_failed("SHA-256");
    }
}

// Incremental HMAC-SHA256 over one message. Feed the bytes in stream order through update, then
// call final once; another message needs another object.
class Hmac
{
public:
    Hmac(const unsigned char* key, std::size_t key_length)
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!m_mac || !(m_ctx = EVP_MAC_CTX_new(m_mac)))
            openssl_failed("HMAC set-up");
        char digest[] = "SHA256";
        // The parameter wants a mutable char pointer, hence the local array, and a size of 0 makes
        // OpenSSL measure the string itself. The array has to outlive the init call that reads it.
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(m_ctx, key, key_length, params) != 1)
            openssl_failed("HMAC init");
    }
    ~Hmac()
    {
        EVP_MAC_CTX_free(m_ctx);
        EVP_MAC_free(m_mac);
    }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    void update(const unsigned char* data, std::size_t length)
    {
        // Empty input is skipped, so a container with no ciphertext still gets a proper HMAC of
        // the empty message.
        if (length != 0 && EVP_MAC_update(m_ctx, data, length) != 1)
            openssl_failed("HMAC update");
    }
    std::array<unsigned char, HMAC_SIZE> final()
    {
        std::array<unsigned char, HMAC_SIZE> out{};
        std::size_t length = 0;
        if (EVP_MAC_final(m_ctx, out.data(), &length, out.size()) != 1 || length != HMAC_SIZE)
            openssl_failed("HMAC final");
        return out;
    }

private:
    EVP_MAC* m_mac = nullptr;
    EVP_MAC_CTX* m_ctx = nullptr;
};

// AES-256-CBC without padding: the format fills the last block itself.
class Cbc
{
public:
    Cbc(const unsigned char* key, const unsigned char* iv, bool encrypting) : m_ctx(EVP_CIPHER_CTX_new())
    {
        // With padding off, OpenSSL neither adds a block when encrypting nor holds one back when
        // decrypting, so each update returns as many bytes as it took and no final call is needed.
        if (!m_ctx ||
            EVP_CipherInit_ex(m_ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1)
            openssl_failed("AES set-up");
    }
    ~Cbc() { EVP_CIPHER_CTX_free(m_ctx); }
    Cbc(const Cbc&) = delete;
    Cbc& operator=(const Cbc&) = delete;

    // `length` is a multiple of the block size; `out` has room for it.
    void update(const unsigned char* in, std::size_t length, unsigned char* out)
    {
        // The chaining value lives in the context between calls, so chunks must arrive in stream
        // order. The length comparison catches input that is not whole blocks, as some of it would
        // stay inside the context.
        int written = 0;
        if (length != 0 && (EVP_CipherUpdate(m_ctx, out, &written, in, static_cast<int>(length)) != 1 ||
                            static_cast<std::size_t>(written) != length))
            openssl_failed("AES update");
    }

private:
    EVP_CIPHER_CTX* m_ctx;
};

void random_bytes(unsigned char* out, std::size_t length)
{
    if (RAND_bytes(out, static_cast<int>(length)) != 1)
        openssl_failed("RAND_bytes");
}

void write(std::ostream& out, const void* data, std::size_t length)
{
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    if (!out)
        throw std::runtime_error("write failed");
}

// Reads up to `length` bytes; fewer only at the end of the input.
std::size_t read_some(std::istream& in, void* data, std::size_t length)
{
    // A short read sets eofbit and failbit but not badbit, so reaching the end is no error here,
    // and a further call just returns 0.
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(length));
    if (in.bad())
        throw std::runtime_error("read failed");
    return static_cast<std::size_t>(in.gcount());
}

void read_exact(std::istream& in, void* data, std::size_t length)
{
    // Running out of input is a fault of the container and raises ContainerError, while a broken
    // stream already raised a plain runtime_error in read_some.
    if (read_some(in, data, length) != length)
        throw ContainerError("file is truncated");
}

void check_buffer_size(std::size_t buffer_size)
{
    // Whole blocks per read let encryption confine the fill to the last chunk, and zero would keep
    // the read loops from making progress.
    if (buffer_size == 0 || buffer_size % BLOCK != 0)
        throw std::invalid_argument("buffer size must be a positive multiple of 16");
}

} // namespace

void aescrypt_encrypt_stream(std::istream& in, std::ostream& out, std::string_view passphrase,
                             std::size_t buffer_size, std::string_view created_by)
{
    check_buffer_size(buffer_size);
    const Bytes password = password_octets(passphrase);

    // The explicit length is needed because the literal contains a zero byte, where a strlen would
    // stop.
    write(out, "AES\x02\x00", 5);
    if (!created_by.empty()) {
        // The name and its value are separated by a zero byte, which counts towards the length:
        // "tool" gives 10 + 1 + 4 = 15, written as 00 0F. The 16-bit length therefore leaves at
        // most 65524 bytes for created_by.
        const std::string extension = std::string("CREATED_BY") + '\0' + std::string(created_by);
        if (extension.size() > 0xFFFF)
            throw std::invalid_argument("CREATED_BY text too long");
        const unsigned char length[2] = {static_cast<unsigned char>(extension.size() >> 8),
                                         static_cast<unsigned char>(extension.size() & 0xFF)};
        write(out, length, 2);
        write(out, extension.data(), extension.size());
    }
    // The high octet is fixed at 0, so the reserve size must stay below 256; 128 is written as 00
    // 80.
    const unsigned char reserve_length[2] = {0x00, static_cast<unsigned char>(RESERVE_EXTENSION)};
    const std::array<unsigned char, RESERVE_EXTENSION> reserve{};
    const unsigned char end_of_extensions[2] = {0x00, 0x00};
    write(out, reserve_length, 2);
    write(out, reserve.data(), reserve.size());
    write(out, end_of_extensions, 2);

    std::array<unsigned char, BLOCK> iv1{};
    Secret<BLOCK + 32> iv2_key2; // IV2 || KEY2
    // A fresh IV1 gives each container its own K1 even under the same passphrase. The data is
    // encrypted with the random KEY2, and the passphrase only protects the 48 bytes holding IV2
    // and KEY2.
    random_bytes(iv1.data(), iv1.size());
    random_bytes(iv2_key2.data(), BLOCK + 32);
    Secret<32> k1;
    stretch_key(iv1.data(), password, k1);

    std::array<unsigned char, BLOCK + 32> sealed{};
    Cbc(k1.data(), iv1.data(), true).update(iv2_key2.data(), sealed.size(), sealed.data());
    // Computed over the encrypted bytes, so a reader can reject a wrong passphrase before it
    // decrypts anything.
    Hmac header_mac(k1.data(), 32);
    header_mac.update(sealed.data(), sealed.size());
    write(out, iv1.data(), iv1.size());
    write(out, sealed.data(), sealed.size());
    write(out, header_mac.final().data(), HMAC_SIZE);

    const unsigned char* iv2 = iv2_key2.data();
    const unsigned char* key2 = iv2_key2.data() + BLOCK;
    Cbc cipher(key2, iv2, true);
    Hmac data_mac(key2, 32);
    // The extra block leaves room for the fill added after a last, partial read.
    Bytes plain(buffer_size + BLOCK);
    Bytes sealed_chunk(buffer_size + BLOCK);
    std::size_t carried = 0; // bytes short of a whole block, kept for the next read
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = read_some(in, plain.data() + carried, buffer_size);
        total += got;
        std::size_t ready = carried + got;
        // Only a short read ends the loop, so input that is an exact multiple of the buffer takes
        // one more pass with got = 0: 128 bytes with a buffer of 64 are read as 64, 64, 0.
        const bool last = got < buffer_size;
        // Input already on a block boundary gets no fill, and empty input produces no ciphertext.
        // With 100 bytes and a buffer of 64, the second pass holds 36, adds 12 and encrypts 48,
        // for 112 bytes of ciphertext in all.
        if (last && ready % BLOCK != 0) {
            // The fill octets are ignored by readers; this is the value PKCS#7 would use.
            const std::size_t fill = BLOCK - ready % BLOCK;
            std::fill(plain.data() + ready, plain.data() + ready + fill, static_cast<unsigned char>(fill));
            ready += fill;
        }
        const std::size_t whole = ready - ready % BLOCK;
        cipher.update(plain.data(), whole, sealed_chunk.data());
        data_mac.update(sealed_chunk.data(), whole);
        write(out, sealed_chunk.data(), whole);
        carried = ready - whole;
        std::copy(plain.data() + whole, plain.data() + ready, plain.data());
        if (last)
            break;
    }
    // Counts the plaintext without the fill: 100 bytes give 4, while whole blocks and empty input
    // both give 0.
    const auto size_octet = static_cast<unsigned char>(total % BLOCK);
    write(out, &size_octet, 1);
    write(out, data_mac.final().data(), HMAC_SIZE);
    OPENSSL_cleanse(plain.data(), plain.size());
    // Flushing brings out errors of data still buffered in the stream, which the earlier writes
    // could not report.
    out.flush();
    if (!out)
        throw std::runtime_error("write failed");
}

namespace detail {

void remember_last_stretched_key(bool on)
{
    auto& memo = stretch_memo();
    // Switching in either direction drops the remembered key, so the next stretch runs the full
    // rounds.
    std::lock_guard lock(memo.mutex);
    memo.on = on;
    memo.valid = false;
    std::fill(memo.key.begin(), memo.key.end(), 0);
}

} // namespace detail

void aescrypt_decrypt_stream(std::istream& in, std::ostream& out, std::string_view passphrase,
                             std::size_t buffer_size)
{
    check_buffer_size(buffer_size);
    const Bytes password = password_octets(passphrase);

    unsigned char header[5];
    // The first three bytes are read alone to tell the cases apart: nothing at all is an empty
    // file, other content is a foreign format, and "AES" with nothing behind it is a truncated
    // one. The fifth byte is consumed without being checked.
    const std::size_t got = read_some(in, header, 3);
    if (got == 0)
        throw ContainerError("file is empty");
    if (got < 3 || header[0] != 'A' || header[1] != 'E' || header[2] != 'S')
        throw ContainerError("not an AES Crypt file");
    read_exact(in, header + 3, 2);
    if (header[3] != 2)
        throw ContainerError("unsupported AES Crypt version " + std::to_string(header[3]));

    Bytes skipped;
    for (;;) {
        unsigned char length[2];
        read_exact(in, length, 2);
        // Big-endian, so 00 80 announces 128 bytes. The contents are read and dropped rather than
        // seeked over, which also works on streams that cannot seek and notices truncation.
        const std::size_t extension_length = (std::size_t{length[0]} << 8) | length[1];
        if (extension_length == 0)
            break;
        skipped.resize(extension_length);
        read_exact(in, skipped.data(), extension_length);
    }

    std::array<unsigned char, BLOCK> iv1{};
    std::array<unsigned char, BLOCK + 32> sealed{};
    std::array<unsigned char, HMAC_SIZE> stored_mac{};
    read_exact(in, iv1.data(), iv1.size());
    read_exact(in, sealed.data(), sealed.size());
    read_exact(in, stored_mac.data(), stored_mac.size());
    Secret<32> k1;
    stretch_key(iv1.data(), password, k1);
    Hmac header_mac(k1.data(), 32);
    header_mac.update(sealed.data(), sealed.size());
    // CRYPTO_memcmp takes the same time wherever the bytes differ. A mismatch cannot tell a wrong
    // passphrase from altered header bytes, as both yield a different HMAC, so one message covers
    // both.
    if (CRYPTO_memcmp(header_mac.final().data(), stored_mac.data(), HMAC_SIZE) != 0)
        throw ContainerError("wrong passphrase or damaged file");
    Secret<BLOCK + 32> iv2_key2;
    Cbc(k1.data(), iv1.data(), false).update(sealed.data(), sealed.size(), iv2_key2.data());

    const unsigned char* iv2 = iv2_key2.data();
    const unsigned char* key2 = iv2_key2.data() + BLOCK;
    Cbc cipher(key2, iv2, false);
    Hmac data_mac(key2, 32);
    // The last 33 bytes are the size octet and the HMAC, so `pending` always keeps them back; the last
    // plaintext block waits in `held` until the size octet says how much of it is data.
    Bytes pending;
    // After a pass at most 33 + 15 bytes stay in pending, so the next one decrypts no more than
    // buffer_size + 15 bytes, which fits.
    Bytes plain(buffer_size + TRAILER + BLOCK);
    std::array<unsigned char, BLOCK> held{};
    bool holding = false;
    for (;;) {
        const std::size_t before = pending.size();
        pending.resize(before + buffer_size);
        const std::size_t got_now = read_some(in, pending.data() + before, buffer_size);
        pending.resize(before + got_now);
        if (pending.size() > TRAILER) {
            // Whole blocks beyond the trailer. For 112 ciphertext bytes plus 33 and a buffer of
            // 64, the passes take 16, 64 and 32 bytes, and exactly 33 remain.
            const std::size_t ready = (pending.size() - TRAILER) / BLOCK * BLOCK;
            if (ready != 0) {
                data_mac.update(pending.data(), ready);
                cipher.update(pending.data(), ready, plain.data());
                // More ciphertext has arrived, so the held block was not the last one and is
                // written in full, ahead of the new chunk. The chunk's own last block then takes
                // its place.
                if (holding)
                    write(out, held.data(), BLOCK);
                write(out, plain.data(), ready - BLOCK);
                std::copy(plain.data() + ready - BLOCK, plain.data() + ready, held.data());
                holding = true;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(ready));
            }
        }
        if (got_now < buffer_size)
            break;
    }
    // Anything but 33 bytes means that the input was shorter than a trailer or that the ciphertext
    // was not whole blocks; 20 bytes of ciphertext would leave 37 here.
    if (pending.size() != TRAILER)
        throw ContainerError("file is truncated");
    const unsigned char size_octet = pending[0];
    // Checked before the size octet is used and before the held block is released.
    if (CRYPTO_memcmp(data_mac.final().data(), pending.data() + 1, HMAC_SIZE) != 0)
        throw ContainerError("authentication failed (file is damaged)");
    // The octet must be 0 to 15, and without any ciphertext only 0 makes sense, since there is no
    // block to take bytes from.
    if (size_octet >= BLOCK || (!holding && size_octet != 0))
        throw ContainerError("invalid size octet");
    // Zero stands for a full last block here, so 16 bytes are written; 4 writes the first 4 and
    // drops the 12 bytes of fill.
    if (holding)
        write(out, held.data(), size_octet == 0 ? BLOCK : size_octet);
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_cleanse(held.data(), held.size());
    out.flush();
    if (!out)
        throw std::runtime_error("write failed");
}

} // namespace tw::common
