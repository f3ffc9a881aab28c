// The dev server's certificate authority and its certificate for 127.0.0.1.
#pragma once

#include <filesystem>

namespace tw::devserver {

struct Certificates
{
    std::filesystem::path ca_file;   // the CA certificate a launcher trusts ("cacert.pem")
    std::filesystem::path cert_file; // the servers' certificate, signed by the CA
    std::filesystem::path key_file;
};

// Kept in `dir` across runs, so a launcher given the CA once keeps trusting later runs; made with the
// openssl tool when missing. Throws std::runtime_error when openssl fails.
Certificates ensure_certificates(const std::filesystem::path& dir);

} // namespace tw::devserver
