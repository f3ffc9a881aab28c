// Ed25519 through OpenSSL's EVP interface: it signs and verifies a whole message in one pass.
#include "core/common/signatures.h"

#include "core/common/common_log.h"
#include "core/config/build_settings.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace tw::common {
namespace {

// Signs and verifies messages with Ed25519 keys and derives the public key as hexadecimal text.
// Private keys come from a PEM file through read_private_key, while the public key arrives as
// hexadecimal text and is decoded by from_hex. The text public_key_hex gives has the form
// verify_signature takes. Keys and contexts are held by unique_ptr with the deleters here, so
// every early return frees them.
struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

std::optional<std::string> from_hex(std::string_view hex)
{
    // Two digits make one byte, the high half first: "a1" becomes 10 * 16 + 1 = 161. Uppercase
    // digits are refused, and an empty text gives empty bytes, so callers must check the length
    // themselves.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (const char c : hex.substr(i, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else
                return std::nullopt;
        }
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

Key read_private_key(const std::filesystem::path& private_key_pem)
{
    std::FILE* file = std::fopen(private_key_pem.string().c_str(), "rb");
    if (!file)
        return nullptr;
    // With neither a callback nor a passphrase given, OpenSSL's default is to ask for the
    // passphrase of an encrypted key at the terminal.
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    // The PEM reader accepts other key types as well, such as RSA; the fixed signature and key
    // sizes used below hold for Ed25519 only.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

} // namespace

bool verify_signature(std::string_view public_key_hex, std::string_view message, std::string_view signature)
{
    const auto raw_key = from_hex(public_key_hex);
    if (!raw_key || raw_key->size() != 32 || !config::is_sound_ed25519_public_key(public_key_hex)) {
        detail::log()->error("Invalid launcher_public_key");
        return false;
    }
    if (signature.size() != ED25519_SIGNATURE_BYTES) {
        detail::log()->error("Invalid signature: {} bytes", signature.size());
        return false;
    }
    const Key key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_key->data()), raw_key->size()));
    const Context context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses an
    // explicit digest for it.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means that the signature holds. OpenSSL can also return a negative number for an
    // error, which would count as true without the comparison.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> sign_bytes(const std::filesystem::path& private_key_pem, std::string_view message)
{
    const Key key = read_private_key(private_key_pem);
    if (!key) {
        detail::log()->error("Invalid Ed25519 private key: {}", private_key_pem.string());
        return std::nullopt;
    }
    const Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;
    std::string signature(ED25519_SIGNATURE_BYTES, '\0');
    // OpenSSL reads the room in the buffer from this variable and writes back the bytes it used,
    // so it has to be set before the call.
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != ED25519_SIGNATURE_BYTES)
        return std::nullopt;
    return signature;
}

std::optional<std::string> public_key_hex(const std::filesystem::path& private_key_pem)
{
    const Key key = read_private_key(private_key_pem);
    unsigned char raw[32];
    std::size_t length = sizeof(raw);
    // The length works both ways here too: the buffer's size goes in, the key's size comes out and
    // must be 32.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof(raw))
        return std::nullopt;
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : raw) {
        // The high half comes first, so the byte 0xA7 becomes "a7", in the lowercase digits
        // from_hex accepts.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

} // namespace tw::common
