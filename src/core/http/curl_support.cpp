// libcurl set-up shared by the request layer, the probes, the torrent fetch and the error reports.
#include "core/http/curl_support.h"

#include "base/ca_bundle_env.h"
#include "platform/file_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace tw::web_utils::detail {

// Prepares libcurl handles so that transfers share one policy for trust, protocols, redirects and
// time-outs. A caller takes a handle from make_easy, which runs the global set-up first, and
// passes it to setup_transfer, which ends by calling apply_tls. apply_tls can also be called alone
// to renew the certificate policy on a handle already set up. After a failure, is_tls_failure
// sorts the code and describe turns it into text.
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

// Both branches set peer and host checks explicitly, because a handle may come here again with the
// other choice and keeps its earlier options. Host value 2 demands that the certificate match the
// host name.
void apply_tls(CURL* handle, bool verify, const std::string& ca_file)
{
    if (!verify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string variable(CA_BUNDLE_ENV);
    // An explicit file wins over the environment. With neither, CAINFO is not touched and stays as
    // it was on the handle.
    if (!ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    else if (const char* bundle = std::getenv(variable.c_str()); bundle && *bundle)
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
    // The machine owner's own trust store is honoured too, so that a store they trust never forces
    // the player to switch checks off.
    static const platform::SystemTrustStore store = platform::system_trust_store();
    // The store is looked up once per process, unlike the environment variable, which is read at
    // each call.
    if (store.native)
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    else if (!store.ca_dir.empty())
        curl_easy_setopt(handle, CURLOPT_CAPATH, store.ca_dir.string().c_str());
}

const char* redirect_protocols(const std::string& url)
{
    const bool plain =
        url.size() >= 7 && std::equal(url.begin(), url.begin() + 7, "http://", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    return plain ? "https,http" : "https";
}

void setup_transfer(CURL* handle, const std::string& url, const TransferSettings& settings)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect never downgrades: from https it may lead only to https.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Time-outs of 0 or below are not passed on, so the handle keeps its present setting.
    if (settings.connect_timeout > 0)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout);
    if (settings.idle_timeout > 0) {
        // Silence, not length, ends the transfer: a long body may take as long as it needs.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // With an idle_timeout of 30, a transfer averaging under 1 byte per second for 30 seconds
        // is ended.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.idle_timeout);
    }
    if (settings.total_timeout > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, settings.total_timeout);
    apply_tls(handle, settings.verify, settings.ca_file);
}

bool is_tls_failure(CURLcode code)
{
    // The request loop gives up at once on these codes instead of retrying, so adding or removing
    // one changes its retry behaviour too.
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
    std::string text = curl_easy_strerror(code);
    // The buffer holds an empty string when libcurl had no detail to add, and the general text
    // then stands alone.
    if (error_buffer && *error_buffer)
        text += std::string(": ") + error_buffer;
    return text;
}

} // namespace tw::web_utils::detail
