// Concurrent HEAD probes on one libcurl multi handle per phase.
#include "core/web/head_probes.h"

#include "core/http/curl_support.h"
#include "core/http/response.h"
#include "core/http/url_join.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"
#include "core/web/error_report.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <stdexcept>

namespace tw::web_utils {
namespace {

// Lives on the heap and stays there until its transfer is over, because libcurl keeps raw pointers
// to the object and to its error buffer.
struct Probe
{
    std::string url;
    detail::EasyHandle easy;
    Response::Headers headers;
    char error[CURL_ERROR_SIZE] = {};
    std::optional<std::string> content_length; // the probe's result
};

// libcurl calls this once per complete header line. A status line opens a new response, so the
// headers collected before it are dropped; after a redirect or an interim answer only those of the
// last response remain.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* probe = static_cast<Probe*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/")
        probe->headers.clear();
    else if (const auto colon = line.find(':'); colon != std::string_view::npos)
        probe->headers[std::string(line.substr(0, colon))] = strip(line.substr(colon + 1));
    return size * count;
}

std::optional<std::string> header(const Probe& probe, const std::string& name)
{
    const auto found = probe.headers.find(name);
    return found == probe.headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Judges one finished probe; a failure is logged at once and kept for the phase's report.
void finish(Probe& probe, CURLcode code, std::vector<std::string>& failures)
{
    // Transfer errors and wrong statuses are thrown here so that both take the same path through
    // the handler below.
    try {
        if (code != CURLE_OK)
            throw std::runtime_error(detail::describe(code, probe.error));
        long status = 0;
        curl_easy_getinfo(probe.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            throw std::runtime_error(fmt::format("Error status_code: {} {}", probe.url, status));
        detail::log()->info("head_fetch: url={}, timeout={}", probe.url, HEAD_TIMEOUT);
        // A status-200 answer without this header leaves the result empty but adds no failure.
        // probe_run then treats the file as missed, just like a failed probe.
        probe.content_length = header(probe, "Content-Length");
        detail::log()->info("Content-Length: {}", detail::render(probe.content_length));
        detail::log()->info("Accept-Ranges: {}", detail::render(header(probe, "Accept-Ranges")));
        detail::log()->info("Last-Modified: {}", detail::render(header(probe, "Last-Modified")));
    } catch (const std::exception& error) {
        detail::log()->error("Failed head_fetch: url={}, timeout={} e={}", probe.url, HEAD_TIMEOUT,
                             error.what());
        failures.push_back(fmt::format("{}: {}", probe.url, error.what()));
        probe.content_length.reset();
    }
}

// One report for the failed probes of a phase, filed once every probe has ended: a report blocks
// for as long as the statistics server takes, and the other probes' time limits would run meanwhile.
void report_failures(const std::vector<std::string>& failures)
{
    if (failures.empty())
        return;
    std::string text = "Failed head_fetch";
    // Comparing addresses finds the first entry, which gets the colon; the others get a semicolon.
    // Two failures "a: x" and "b: y" give "Failed head_fetch: a: x; b: y".
    for (const auto& failure : failures)
        text += (&failure == &failures.front() ? ": " : "; ") + failure;
    try {
        // Thrown and caught at once so that send_log runs inside a handler, with this text as the
        // current exception.
        throw std::runtime_error(text);
    } catch (const std::exception&) {
        send_log("HeadRequestException", false);
    }
}

// Runs one HEAD per URL at the same time; the "Content-Length" of each, or no value.
std::vector<std::optional<std::string>> probe_all(const std::vector<std::string>& urls, bool verify_ssl)
{
    // Declared before the probes and so destroyed after them: libcurl wants the easy handles
    // removed and freed before the multi handle.
    detail::MultiHandle multi(curl_multi_init());
    std::vector<std::unique_ptr<Probe>> probes;
    // Leads from the handle in a completion message back to its probe, since transfers end in any
    // order.
    std::map<CURL*, Probe*> by_handle;
    for (const auto& url : urls) {
        auto probe = std::make_unique<Probe>();
        probe->url = url;
        probe->easy = detail::make_easy();
        CURL* handle = probe->easy.get();
        detail::setup_transfer(handle, url, {.verify = verify_ssl, .total_timeout = HEAD_TIMEOUT});
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, probe.get());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, probe->error);
        // Adding a handle sends nothing yet; the transfers advance inside curl_multi_perform.
        curl_multi_add_handle(multi.get(), handle);
        by_handle[handle] = probe.get();
        probes.push_back(std::move(probe));
    }
    std::vector<std::string> failures;
    // Starts at the number of probes so that the loop is entered, or skipped for an empty list.
    // From then on libcurl updates it.
    int running = static_cast<int>(probes.size());
    while (running > 0) {
        // If the multi handle itself fails, the probes not yet finished keep an empty result and
        // count as misses.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        int left = 0;
        // The queue is drained after each step, including the one that brings running to 0;
        // otherwise the last probes to end would never be judged. The handles stay attached
        // meanwhile, because removing one invalidates its message.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            finish(*by_handle.at(message->easy_handle), message->data.result, failures);
        }
        // Sleeps until a socket is ready, for at most 1000 ms, instead of spinning. Once nothing
        // is running there is nothing to wait for.
        if (running > 0)
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    std::vector<std::optional<std::string>> results;
    for (auto& probe : probes) {
        curl_multi_remove_handle(multi.get(), probe->easy.get());
        // Results follow the order of urls, not the order of completion; probe_run matches them by
        // index.
        results.push_back(probe->content_length);
    }
    report_failures(failures);
    return results;
}

// For files a, b and c of which the CDN lacks b, the first phase yields a and c, the second asks
// the update server for b alone, and the result is a, c, b. A file missed by both ends the run
// with an exception, and the sizes found so far are discarded.
std::vector<UrlAndSize> probe_run(const std::vector<std::string>& file_uris, bool verify_ssl)
{
    const auto* urls = url_manager::UrlManager::current();
    if (!urls)
        throw std::logic_error("the URL map does not exist yet");
    std::vector<std::string> cdn_urls;
    for (const auto& uri : file_uris)
        cdn_urls.push_back(resolve_url(urls->CDN_URL, uri));
    const auto cdn_sizes = probe_all(cdn_urls, verify_ssl);

    std::vector<UrlAndSize> found;
    std::vector<std::string> missed_uris;
    std::vector<std::string> server_urls;
    for (size_t i = 0; i < file_uris.size(); ++i) {
        if (cdn_sizes[i]) {
            found.push_back({file_uris[i], cdn_urls[i], *cdn_sizes[i]});
        } else {
            // Both lists grow together, so index i means the same file in missed_uris, server_urls
            // and server_sizes.
            missed_uris.push_back(file_uris[i]);
            server_urls.push_back(resolve_url(urls->SERVER_URL, file_uris[i]));
        }
    }
    if (missed_uris.empty())
        return found;
    const auto server_sizes = probe_all(server_urls, verify_ssl);
    for (size_t i = 0; i < missed_uris.size(); ++i) {
        if (!server_sizes[i])
            throw std::runtime_error(fmt::format("File not found: {}", missed_uris[i]));
        found.push_back({missed_uris[i], server_urls[i], *server_sizes[i]});
    }
    return found;
}

} // namespace

std::vector<UrlAndSize> get_urls_and_sizes(const std::vector<std::string>& file_uris, bool verify_ssl)
{
    detail::log()->info("get_urls_and_sizes: files={}, verify_ssl={}", file_uris.size(),
                        detail::render(verify_ssl));
    try {
        auto found = probe_run(file_uris, verify_ssl);
        // An empty input list passes through probe_run without a request and ends up here.
        if (found.empty())
            throw std::runtime_error("No files found");
        return found;
    } catch (const std::exception& error) {
        // The reason is logged here because the exception thrown next replaces it with a fixed
        // text.
        detail::log()->error("Failed get_urls_and_sizes: {}", error.what());
        throw std::runtime_error("Max retries exceeded for head requests");
    }
}

} // namespace tw::web_utils
