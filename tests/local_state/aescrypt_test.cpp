// The AES Crypt version 2 container: the shared reference vectors, and our writer's output checked
// byte by byte with the openssl command-line tool.
#include "core/config/build_settings.h"
#include "core/records/aescrypt.h"
#include "core/records/record_file.h"
#include "local_state/local_state_support.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Checks container reading and writing from both sides. Stored reference files and deliberately
// damaged copies go through decrypt_bytes, while containers made by encrypt_bytes are read back
// and, in the last test, taken apart field by field and recomputed outside the library code. The
// in-memory helpers take a buffer size, so the same bytes can be fed through the stream functions
// in chunks of different lengths. Both directions use the passphrase from the build settings
// unless a test passes another key, so the stored files must have been made with that passphrase.
const std::string& passphrase()
{
    return config::build_settings().record_passphrase;
}

// Returns the plaintext only when the whole container was accepted: an exception from the stream
// function leaves before the partial output is handed back, and the negative tests rely on seeing
// it.
std::string decrypt_bytes(const std::string& container, std::size_t buffer_size,
                          std::string_view key = passphrase())
{
    std::istringstream in(container);
    std::ostringstream out;
    common::aescrypt_decrypt_stream(in, out, key, buffer_size);
    return out.str();
}

std::string encrypt_bytes(const std::string& plaintext, std::size_t buffer_size,
                          std::string_view created_by = "test")
{
    std::istringstream in(plaintext);
    std::ostringstream out;
    common::aescrypt_encrypt_stream(in, out, passphrase(), buffer_size, created_by);
    return out.str();
}

// The sequence starts 3, 10, 17 and repeats after 251 bytes. Since 251 is odd, it does not line up
// with 16-byte blocks, so a block that is dropped, repeated or swapped changes the result.
std::string pattern(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + 3) % 251);
    return out;
}

// The loop variable is unsigned because a plain char may be negative, and shifting it would then
// index before the digit table. Byte 0xAB gives "ab".
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// Buffer sizes that put chunk ends inside the header, the ciphertext and the trailer.
constexpr std::size_t BUFFER_SIZES[] = {common::BUFF_SIZE, 16, 48, 4096};

} // namespace

TEST(AesCrypt, ReferenceVectorsDecryptToTheirPlaintexts)
{
    // The last two pairs share v17.bin with v17.aes, so differently written containers must still
    // lead to the same 17-byte pattern of results: the plaintext file.
    const std::pair<const char*, const char*> vectors[] = {
        {"v0.aes", "v0.bin"},           {"v1.aes", "v1.bin"},     {"v15.aes", "v15.bin"},
        {"v16.aes", "v16.bin"},         {"v17.aes", "v17.bin"},   {"v102400.aes", "v102400.bin"},
        {"v102401.aes", "v102401.bin"}, {"noext.aes", "v17.bin"}, {"createdby.aes", "v17.bin"},
    };
    for (const auto& [container, plain] : vectors) {
        const std::string expected = test::read_file(test::aescrypt_fixture(plain));
        const std::string bytes = test::read_file(test::aescrypt_fixture(container));
        for (std::size_t buffer_size : BUFFER_SIZES) {
            SCOPED_TRACE(std::string(container) + " buffer " + std::to_string(buffer_size));
            // Declared outside the assertion because the macro runs its statement in a scope of
            // its own. The contents are compared with a plain == so that a mismatch in a large
            // vector does not print both strings.
            std::string got;
            ASSERT_NO_THROW(got = decrypt_bytes(bytes, buffer_size));
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

TEST(AesCrypt, NegativeVectorsAndDamagedContainersAreRefused)
{
    const std::string v17 = test::read_file(test::aescrypt_fixture("v17.aes"));
    std::string version1 = v17;
    // Octet 3, right after the letters AES, holds the format version, so only that octet differs
    // from a container that opens.
    version1[3] = 1;
    std::string bad_size_octet = v17;
    // The container ends with one size octet and a 32-byte HMAC, which puts the octet 33 bytes
    // from the end. It holds the plaintext length modulo 16, so 16 is the first value out of
    // range.
    bad_size_octet[bad_size_octet.size() - 33] = 16;
    // Removing the 16 bytes just before the 33-byte trailer keeps the ciphertext a multiple of the
    // block size, so a length check alone cannot notice that cut.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated.aes", test::read_file(test::aescrypt_fixture("truncated.aes"))},
        {"wrongpw.aes", test::read_file(test::aescrypt_fixture("wrongpw.aes"))},
        {"hmac.aes", test::read_file(test::aescrypt_fixture("hmac.aes"))},
        {"empty", ""},
        {"two bytes", "AE"},
        {"not AES Crypt", "PK\x03\x04 some zip"},
        {"header only", "AES\x02\x00"},
        {"version 1", version1},
        {"cut inside the extensions", v17.substr(0, 40)},
        {"cut before the trailer ends", v17.substr(0, v17.size() - 1)},
        {"cut by one whole block", v17.substr(0, v17.size() - 49) + v17.substr(v17.size() - 33)},
        {"size octet out of range", bad_size_octet},
    };
    for (const auto& [name, bytes] : cases) {
        // Damage has to be reported the same way wherever the chunk ends fall, and an exception of
        // another type fails the test too.
        for (std::size_t buffer_size : BUFFER_SIZES) {
            SCOPED_TRACE(std::string(name) + " buffer " + std::to_string(buffer_size));
            EXPECT_THROW(decrypt_bytes(bytes, buffer_size), common::ContainerError);
        }
    }
    // The password file is refused for its password alone: with the other one it opens.
    EXPECT_EQ(decrypt_bytes(test::read_file(test::aescrypt_fixture("wrongpw.aes")), common::BUFF_SIZE,
                            "Nq4Wz8Jc3Hb6Yt1D"),
              test::read_file(test::aescrypt_fixture("v17.bin")));
}

TEST(AesCrypt, WriterRoundTripsEverySizeAroundBlockAndChunkEdges)
{
    const std::size_t B = common::BUFF_SIZE;
    // The sizes sit on and beside the block and chunk edges; 2 * B + 5 gives two full chunks and a
    // short one. The elements must share one type for the braced list to deduce, hence the UL
    // suffixes next to the std::size_t values.
    for (std::size_t size : {0UL, 1UL, 15UL, 16UL, 17UL, 31UL, 32UL, B - 1, B, B + 1, 2 * B + 5}) {
        const std::string plain = pattern(size);
        // Writing in 16-byte steps hands over one block at a time, and crossing that with the read
        // sizes shows that the chunking used by the writer does not matter to the reader.
        for (std::size_t write_buffer : {B, std::size_t{16}}) {
            const std::string container = encrypt_bytes(plain, write_buffer);
            for (std::size_t read_buffer : BUFFER_SIZES) {
                SCOPED_TRACE("size " + std::to_string(size) + " write buffer " +
                             std::to_string(write_buffer) + " read buffer " + std::to_string(read_buffer));
                EXPECT_TRUE(decrypt_bytes(container, read_buffer) == plain);
            }
        }
    }
    // Fresh random IVs and key every time: the same plaintext never gives the same container.
    EXPECT_NE(encrypt_bytes("same", B), encrypt_bytes("same", B));
}

// Every field of a container we wrote, recomputed by openssl(1) run as a child process; only the key
// stretching, which openssl(1) cannot loop 8192 times cheaply, is done here with plain SHA-256 calls.
TEST(AesCrypt, WriterOutputIsAConformingVersion2ContainerCheckedWithOpenssl)
{
    // Covers no ciphertext at all, a partial block, an exact block, one byte past a block edge,
    // and many blocks.
    for (std::size_t size : {0UL, 5UL, 16UL, 33UL, 1000UL}) {
        SCOPED_TRACE("plaintext size " + std::to_string(size));
        const std::string plain = pattern(size);
        const std::string file = encrypt_bytes(plain, common::BUFF_SIZE, "Tarnwick Launcher 1.0.2.127");

        // Header and extensions.
        ASSERT_EQ(file.substr(0, 5), std::string("AES\x02\x00", 5));
        std::size_t pos = 5;
        std::vector<std::string> extensions;
        // Each extension is a two-byte big-endian length followed by that many bytes, and a zero
        // length ends the list. A length of 128 is stored as 00 80. The bounds assertion stops the
        // walk if that end mark never comes.
        for (;;) {
            ASSERT_LE(pos + 2, file.size());
            const std::size_t length =
                (static_cast<unsigned char>(file[pos]) << 8) | static_cast<unsigned char>(file[pos + 1]);
            pos += 2;
            if (length == 0)
                break;
            extensions.push_back(file.substr(pos, length));
            pos += length;
        }
        ASSERT_EQ(extensions.size(), 2U);
        // The identifier and its value are separated by a NUL: 10 + 1 + 27 = 38 bytes. The
        // explicit length keeps the literal from ending at that NUL.
        EXPECT_EQ(extensions[0], std::string("CREATED_BY\0Tarnwick Launcher 1.0.2.127", 38));
        EXPECT_EQ(extensions[1], std::string(128, '\0'));

        // Rounds up to whole blocks: 0 stays 0, 5 becomes 16, 16 stays 16 and 33 becomes 48.
        const std::size_t cipher_length = (size + 15) / 16 * 16;
        // The fields are IV1, the sealed IV2 and key, their HMAC, the ciphertext, the size octet
        // and the data HMAC. For 5 bytes of plaintext pos is 177, so the file is 177 + 96 + 16 +
        // 33 = 322 bytes long.
        ASSERT_EQ(file.size(), pos + 16 + 48 + 32 + cipher_length + 1 + 32);
        const std::string iv1 = file.substr(pos, 16);
        const std::string sealed = file.substr(pos + 16, 48);
        const std::string sealed_mac = file.substr(pos + 64, 32);
        const std::string cipher = file.substr(pos + 96, cipher_length);
        const auto size_octet = static_cast<unsigned char>(file[pos + 96 + cipher_length]);
        const std::string data_mac = file.substr(pos + 97 + cipher_length, 32);
        EXPECT_EQ(size_octet, size % 16);

        // K1: D = IV1 || 16 zeros, then 8192 times D = SHA-256(D || UTF-16LE password).
        std::string password16;
        // Adding a zero byte after each character gives UTF-16LE for ASCII only, so the passphrase
        // has to stay ASCII for this computation to hold.
        for (char c : passphrase())
            password16 += std::string{c, '\0'};
        std::string d = iv1 + std::string(16, '\0');
        for (int i = 0; i < 8192; ++i) {
            const std::string input = d + password16;
            unsigned char digest[32];
            ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_sha256(), nullptr), 1);
            d.assign(reinterpret_cast<char*>(digest), 32);
        }
        const std::string k1 = hex(d);

        auto openssl = [&](std::vector<std::string> args, const std::string& input) {
            args.insert(args.begin(), "/usr/bin/openssl");
            test::ProcessOptions options;
            options.input = input;
            const test::ProcessResult result = test::run_process(args, options);
            // A non-fatal check is needed here, because the fatal ASSERT forms return without a
            // value and this lambda returns a string.
            EXPECT_EQ(result.exit_status, 0) << result.err;
            return result.out;
        };
        auto hmac_hex = [&](const std::string& key_hex, const std::string& data) {
            const std::string out =
                openssl({"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key_hex, "-r"}, data);
            // With -r the digest comes first on the line, and 32 bytes make 64 hex digits; the
            // rest names the input.
            return out.substr(0, 64);
        };
        auto aes_decrypt = [&](const std::string& key_hex, const std::string& iv, const std::string& data) {
            // The container marks its real length with the size octet instead of standard padding,
            // so -nopad stops openssl from checking and stripping the last block.
            return openssl({"enc", "-aes-256-cbc", "-d", "-nopad", "-K", key_hex, "-iv", hex(iv)}, data);
        };

        EXPECT_EQ(hmac_hex(k1, sealed), hex(sealed_mac));
        const std::string iv2_key2 = aes_decrypt(k1, iv1, sealed);
        // A 16-byte IV and a 32-byte key, both used below to open the data.
        ASSERT_EQ(iv2_key2.size(), 48U);
        const std::string iv2 = iv2_key2.substr(0, 16);
        const std::string key2 = hex(iv2_key2.substr(16));
        EXPECT_EQ(hmac_hex(key2, cipher), hex(data_mac));
        // Empty plaintext has no ciphertext to decrypt, though its HMAC over zero bytes has been
        // checked above.
        if (cipher_length != 0) {
            const std::string decrypted = aes_decrypt(key2, iv2, cipher);
            ASSERT_EQ(decrypted.size(), cipher_length);
            // Only the first size bytes are plaintext; what fills up the last block is left out of
            // the comparison.
            EXPECT_TRUE(decrypted.substr(0, size) == plain);
        }
    }
}
