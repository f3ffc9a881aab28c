// What every libcurl user of the web layer shares: global set-up, the trust store, error kinds.
// Internal to src/core/web and src/core/url_manager: includes libcurl.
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

// Certificate checks for one transfer. With `verify` the server is checked against the CA bundle
// named by the environment (read now, so a bundle installed later is in force) and, in addition,
// the operating system's own store. Without it, neither chain nor host name is checked.
void apply_tls(CURL* handle, bool verify);

// The failed secure connection: handshake or certificate. Every other code is a transport failure.
bool is_tls_failure(CURLcode code);

// "<libcurl's text for the code>: <detail from the error buffer>" (detail left out when empty).
std::string describe(CURLcode code, const char* error_buffer);

} // namespace tw::web_utils::detail
