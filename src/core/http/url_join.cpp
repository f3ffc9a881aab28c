// URL reference resolution with libcurl's URL parser.
#include "core/http/url_join.h"

#include "core/http/curl_support.h"

#include <memory>
#include <stdexcept>

namespace tw::web_utils {
namespace {

// Resolves a reference by setting the base and then the reference on one libcurl URL handle, which
// this deleter frees on every way out, exceptions included.
struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

std::string resolve_url(const std::string& base, const std::string& reference)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("Invalid base URL: " + base);
    // The order matters, since libcurl resolves a relative URL against the one already held: base
    // path /a/c with b.txt gives /a/b.txt.
    if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("Invalid URL reference: " + reference);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        throw std::invalid_argument("Invalid URL: " + base + " " + reference);
    std::string result(text);
    // libcurl allocated the text, so it is copied first and released with curl_free.
    curl_free(text);
    return result;
}

} // namespace tw::web_utils
