// What every libcurl user of the launcher shares: global set-up, one way to set up a transfer (trust
// policy, protocols, redirects, time-outs), error kinds. Includes libcurl: for .cpp files only.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tw::web_utils::detail {

// curl_global_init once per process, before the first handle.
void ensure_curl_initialised();

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter
{
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A fresh easy handle (aborts the process only if libcurl cannot allocate one).
EasyHandle make_easy();

// Certificate checks for one transfer. With `verify` the server is checked against `ca_file`, or when
// it is empty the CA bundle named by the environment (read now, so a bundle installed later is in
// force), and in addition the operating system's own store. Without it, neither chain nor host name
// is checked.
void apply_tls(CURL* handle, bool verify, const std::string& ca_file = {});

// Redirects one transfer may follow; each must stay on HTTP(S).
inline constexpr long MAX_REDIRECTS = 30;

struct TransferSettings
{
    bool verify = true;       // certificate checks (see apply_tls)
    std::string ca_file;      // empty: the bundle the environment names
    long connect_timeout = 0; // seconds to connect; 0: libcurl's own
    long idle_timeout = 0;    // seconds below 1 byte/s that end the transfer; 0: none
    long total_timeout = 0;   // seconds for the whole transfer; 0: none
    bool follow_redirects = true;
};

// The protocols a redirect from `url` may lead to: "https", or "https,http" for a plain-http `url`.
const char* redirect_protocols(const std::string& url);

// The launcher's one set-up of a transfer of `url`: no signals, HTTP(S) only, redirects that never
// downgrade,
// the time-outs and the trust policy of `settings`. Callers add only what their transfer is about
// (method, headers, callbacks).
void setup_transfer(CURL* handle, const std::string& url, const TransferSettings& settings);

// The failed secure connection: handshake or certificate. Every other code is a transport failure.
bool is_tls_failure(CURLcode code);

// "<libcurl's text for the code>: <detail from the error buffer>" (detail left out when empty).
std::string describe(CURLcode code, const char* error_buffer);

} // namespace tw::web_utils::detail
