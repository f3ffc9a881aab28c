// Ed25519 signatures: the publisher signs what it puts on the server about a launcher build (its
// manifest, behind a context of its own), the launcher refuses a download whose signature does not
// hold for the public key it was built with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::common {

inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// Whether `signature` (64 raw bytes) signs `message` under the public key (64 lowercase hex digits, a
// sound Ed25519 key). False, with a log line, for a malformed or degenerate key or signature.
bool verify_signature(std::string_view public_key_hex, std::string_view message, std::string_view signature);

// The signature (64 raw bytes) of `message` under the Ed25519 private key in `private_key_pem` (as
// `openssl genpkey -algorithm ed25519` writes it); no value, with a log line, on any failure.
std::optional<std::string> sign_bytes(const std::filesystem::path& private_key_pem, std::string_view message);

// The public key (64 lowercase hex digits) of the private key in `private_key_pem`; no value on failure.
std::optional<std::string> public_key_hex(const std::filesystem::path& private_key_pem);

} // namespace tw::common
