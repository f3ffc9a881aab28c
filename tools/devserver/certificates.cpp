/*
 * Makes a two-level certificate chain by running the openssl tool: a self-signed CA, a server key,
 * a signing request, then the certificate the CA signs. Each step reads files that earlier ones
 * left in the directory, so their order matters.
 */
#include "certificates.h"

#include "platform/child_process.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

// Runs in `dir`, so the bare file names in the arguments land there. A nonzero status throws,
// which ends the chain at the failed step.
void openssl(const std::vector<std::string>& args, const fs::path& dir)
{
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path log = dir / "openssl.log";
    if (platform::run_child({.argv = argv, .output_file = log, .working_dir = dir}) != 0)
        throw std::runtime_error("openssl failed, see " + log.string());
}

} // namespace

Certificates ensure_certificates(const fs::path& dir)
{
    fs::create_directories(dir);
    Certificates made{dir / "cacert.pem", dir / "server.pem", dir / "server.key"};
    // If one of the three is missing, all are made again, the CA included, and a launcher must
    // then be given the new CA.
    if (fs::exists(made.ca_file) && fs::exists(made.cert_file) && fs::exists(made.key_file))
        return made;

    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "ca.key", "-out", "cacert.pem", "-days", "3650", "-subj", "/CN=Tarnwick dev server CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            dir);
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", "server.key"},
            dir);
    openssl({"req", "-new", "-key", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, dir);
    // Clients match the address against subjectAltName. The temporary stream closes at the end of
    // this statement, so the file is complete before openssl reads it.
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "cacert.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "825", "-extfile", "server.ext"},
            dir);
    return made;
}

} // namespace tw::devserver
