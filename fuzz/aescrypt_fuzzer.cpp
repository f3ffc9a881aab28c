// Fuzzes the AES Crypt container parser. The first input byte picks the road: a container whose header
// is made valid here (so the body, the last block and the trailer are what the input drives), or the
// input as a whole container after a fixed IV. Both share one IV and passphrase, and the stretched key
// is remembered, so the 8192 hash rounds of the key are paid once, not per input.
#include "core/records/aescrypt.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

constexpr std::string_view PASSPHRASE = "fuzz0passphrase";

// A real container of a short text: its header (up to the body) is reused with the input as body.
const std::string& valid_container()
{
    static const std::string container = [] {
        tw::common::detail::remember_last_stretched_key(true);
        std::istringstream in(std::string(100, 'x'));
        std::ostringstream out;
        tw::common::aescrypt_encrypt_stream(in, out, PASSPHRASE, 64);
        return out.str();
    }();
    return container;
}

// "AES", version 2, no extensions: the header up to IV1, as the encryptor writes it before its
// extensions; the IV1 and the sealed keys follow.
std::size_t body_offset(const std::string& container)
{
    std::size_t offset = 5;
    for (;;) {
        const std::size_t length =
            (std::size_t(std::uint8_t(container[offset])) << 8) | std::uint8_t(container[offset + 1]);
        offset += 2 + length;
        if (length == 0)
            break;
    }
    return offset + 16 + 48 + 32; // IV1, the sealed IV2 and key, the header's HMAC
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string& container = valid_container();
    const std::size_t header = body_offset(container);
    std::string input;
    if (data[0] & 1) {
        input = container.substr(0, header) + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        // The input's own header bytes, with the known IV1 put where an extension-free header has it.
        input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        const std::size_t iv_at = header - 16 - 48 - 32;
        if (input.size() >= iv_at + 16)
            input.replace(iv_at, 16, container.substr(iv_at, 16));
    }
    std::istringstream in(input);
    std::ostringstream out;
    try {
        tw::common::aescrypt_decrypt_stream(in, out, PASSPHRASE, 64);
    } catch (const std::exception&) {
    }
    return 0;
}
