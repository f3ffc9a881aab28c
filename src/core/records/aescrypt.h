// The AES Crypt stream format, version 2: the container of every record file.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tw::common {

// The input is not a version 2 AES Crypt container that opens with this passphrase: another format, a
// wrong passphrase, failed authentication, truncation, an empty file.
class ContainerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Encrypts everything `in` yields into `out`, reading `buffer_size` bytes at a time (a multiple of 16).
// Writes a CREATED_BY extension naming `created_by` when it is not empty, and the 128-byte reserve
// extension other tools may fill in later. Throws std::runtime_error when reading, writing or OpenSSL
// fails.
void aescrypt_encrypt_stream(std::istream& in, std::ostream& out, std::string_view passphrase,
                             std::size_t buffer_size, std::string_view created_by = {});

// Decrypts the container `in` into `out`, reading `buffer_size` bytes at a time. Extensions are skipped.
// Plaintext reaches `out` before the final authentication check: on ContainerError the caller discards
// what was written. Throws ContainerError when the container is refused, std::runtime_error when reading,
// writing or OpenSSL fails.
void aescrypt_decrypt_stream(std::istream& in, std::ostream& out, std::string_view passphrase,
                             std::size_t buffer_size);

namespace detail {
// Keeps the last stretched key for one IV and passphrase, so that inputs sharing them pay the 8192
// hash rounds once. For the fuzzer only: off (and nothing kept) unless switched on.
void remember_last_stretched_key(bool on);
} // namespace detail

} // namespace tw::common
