// libcurl set-up shared by the request layer, the probes, the torrent fetch and the error reports.
#include "core/web/curl_support.h"

#include "core/startup/main_utils.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace tw::web_utils::detail {

// Prepares libcurl for the web layer's transfers and interprets their result codes. make_easy()
// runs the global set-up itself, so its callers need no earlier call. Certificate checks are then
// applied to each handle, and after a transfer its code can be classified as a TLS failure or
// turned into text.
void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle make_easy()
{
    ensure_curl_initialised();
    CURL* handle = curl_easy_init();
    if (!handle) {
        std::fputs("curl_easy_init failed\n", stderr);
        std::abort();
    }
    return EasyHandle(handle);
}

void apply_tls(CURL* handle, bool verify)
{
    if (!verify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string variable(main_utils::CA_BUNDLE_ENV);
    // An empty variable counts as unset and leaves libcurl's own default bundle in place.
    if (const char* bundle = std::getenv(variable.c_str()); bundle && *bundle)
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
        // The machine owner's own trust store is honoured too, so that a store they trust never forces
        // the player to switch checks off.
#ifdef _WIN32
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
    static const char* const system_ca_dir = "/etc/ssl/certs";
    std::error_code error;
    // The directory is searched in addition to the bundle file, not instead of it.
    if (std::filesystem::is_directory(system_ca_dir, error))
        curl_easy_setopt(handle, CURLOPT_CAPATH, system_ca_dir);
#endif
}

bool is_tls_failure(CURLcode code)
{
    // Codes such as a timeout or a refused connection end in the default branch.
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

std::string describe(CURLcode code, const char* error_buffer)
{
    // A timeout, for example, gives "Timeout was reached", followed by a colon and the detail if
    // the buffer holds one.
    std::string text = curl_easy_strerror(code);
    if (error_buffer && *error_buffer)
        text += std::string(": ") + error_buffer;
    return text;
}

} // namespace tw::web_utils::detail
