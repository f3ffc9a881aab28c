// The external address lookup: plain GETs without retries, each bounded in time.
#include "core/web/external_ip.h"

#include "core/common/validate_ip.h"
#include "core/http/curl_support.h"
#include "core/http/response.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace tw::web_utils {
namespace {

// libcurl may hand over one body in several pieces, so each piece is appended. Returning any
// number other than the bytes received would make libcurl abort the transfer with a write error.
size_t append_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One plain GET of an echo service: the stripped body of a status-200 answer; throws otherwise.
std::string ask_service(const std::string& url)
{
    auto easy = detail::make_easy();
    std::string body;
    // The buffer must live until the transfer has ended. Zeroing it leaves an empty string when
    // libcurl has no detail to write.
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    detail::setup_transfer(handle, url, {.total_timeout = IP_SERVICE_TIMEOUT});
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        throw std::runtime_error(detail::describe(code, error));
    // CURLE_OK speaks for the transfer, not for the answer, so the HTTP status is read and judged
    // separately.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw std::runtime_error(fmt::format("Error status_code: {} {}", url, status));
    return strip(body);
}

} // namespace

// Services are asked one after another, and a failure or an invalid answer only moves on to the
// next. The worst case is therefore about IP_SERVICE_TIMEOUT seconds times the number of services.
std::optional<std::string> get_external_ip()
{
    const auto* urls = url_manager::UrlManager::current();
    if (!urls)
        return std::nullopt;
    // The list is copied because the shuffle must not reorder the shared URL map.
    std::vector<std::string> services = urls->IP_SERVICES;
    std::shuffle(services.begin(), services.end(), std::mt19937(std::random_device{}()));
    for (const auto& service : services) {
        try {
            std::string text = ask_service(service);
            if (common::validate_ip(text))
                return text;
            detail::log()->error("request_access. Invalid: {}", text);
        } catch (const std::exception& error) {
            detail::log()->error("request_access. Failed: {}", error.what());
        }
    }
    return std::nullopt;
}

// A lookup runs only while the stored address is empty. When it finds nothing the address stays
// empty, so the next call tries again and the line below logs an empty address.
void check_request_access()
{
    auto* urls = url_manager::UrlManager::current();
    if (!urls)
        return;
    std::string ip = urls->ip.load();
    if (ip.empty()) {
        if (auto found = get_external_ip()) {
            urls->ip.store(*found);
            ip = *found;
        }
    }
    detail::log()->info("check_request_access: {}", ip);
}

} // namespace tw::web_utils
