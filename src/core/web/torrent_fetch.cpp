// The concurrent torrent-file fetch on one libcurl multi handle per attempt.
#include "core/web/torrent_fetch.h"

#include "core/http/curl_support.h"
#include "core/http/request.h"
#include "core/http/url_join.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tw::web_utils {
namespace {

// The state of one transfer. libcurl keeps raw pointers to this object and its error buffer, so it
// must not move while the handle is in use; that is why run_attempt() holds each one through a
// unique_ptr.
struct Fetch
{
    std::string url;
    std::string file_name;
    detail::EasyHandle easy;
    std::string body;
    char error[CURL_ERROR_SIZE] = {};
};

// libcurl calls this once for each piece of the body. Returning less than it offered makes the
// transfer end with a write error, which run_attempt() then throws like any other failed result.
size_t append_body(char* data, size_t size, size_t count, void* user)
{
    auto& body = static_cast<Fetch*>(user)->body;
    if (body.size() + size * count > MAX_BODY_BYTES)
        return 0; // a torrent file is never this long: the fetch fails
    body.append(data, size * count);
    return size * count;
}

void write_torrent(const std::filesystem::path& path, const std::string& body)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing flushes the buffered bytes, so a full disk may show only now; the stream is tested
    // afterwards. A failed open is caught by the same test.
    file.close();
    if (!file)
        throw std::runtime_error(fmt::format("Failed write file: {}", path.string()));
}

// One attempt; throws at the first failed file (files written before stay).
void run_attempt(const FetchJob& job)
{
    detail::MultiHandle multi(curl_multi_init());
    std::vector<std::unique_ptr<Fetch>> fetches;
    std::map<CURL*, Fetch*> by_handle;
    // Declared last, so it is destroyed first, on a throw as well: every easy handle leaves the
    // multi handle before `fetches` frees it, and the multi handle goes last. libcurl requires the
    // removal to come before the cleanup of either.
    struct Detach
    {
        CURLM* multi;
        std::vector<std::unique_ptr<Fetch>>& fetches;
        ~Detach()
        {
            for (auto& fetch : fetches)
                curl_multi_remove_handle(multi, fetch->easy.get());
        }
    } detach{multi.get(), fetches};

    // Nothing is sent in this loop, so an entry with a bad name throws before the first request of
    // the attempt.
    for (const auto& entry : job.files) {
        auto fetch = std::make_unique<Fetch>();
        fetch->url = resolve_url(job.torrents_url, entry);
        fetch->file_name = torrent_file_name(entry);
        fetch->easy = detail::make_easy();
        CURL* handle = fetch->easy.get();
        detail::setup_transfer(handle, fetch->url,
                               {.verify = job.verify_ssl,
                                .connect_timeout = TORRENT_FETCH_TIMEOUT,
                                .idle_timeout = TORRENT_FETCH_TIMEOUT});
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, fetch.get());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, fetch->error);
        by_handle[handle] = fetch.get();
        // Only the ownership moves; the Fetch stays at its address, so the pointers given to
        // libcurl and to by_handle remain valid.
        fetches.push_back(std::move(fetch));
    }
    for (auto& fetch : fetches)
        curl_multi_add_handle(multi.get(), fetch->easy.get());

    // Starting from the count gets the loop entered before libcurl has reported anything. With no
    // files the loop is skipped and the attempt succeeds.
    int running = static_cast<int>(fetches.size());
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            throw std::runtime_error("curl_multi_perform failed");
        int left = 0;
        // The messages are drained even on the pass where `running` drops to 0; otherwise the last
        // transfers to finish would be neither checked nor written.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Fetch& fetch = *by_handle.at(message->easy_handle);
            if (message->data.result != CURLE_OK)
                throw std::runtime_error(detail::describe(message->data.result, fetch.error));
            // A completed transfer may still carry an error page with a body of its own, so only
            // status 200 lets the body reach the disk.
            long status = 0;
            curl_easy_getinfo(fetch.easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if (status != 200)
                throw std::runtime_error(fmt::format("Error status: {} {}", fetch.url, status));
            if (fetch.body.empty())
                throw std::runtime_error(fmt::format("Invalid torrent_info: {}", fetch.url));
            write_torrent(job.torrents_dir / fetch.file_name, fetch.body);
        }
        // Sleeps until a socket is ready or a second has passed instead of spinning, and is
        // skipped once nothing runs, so the end is not delayed.
        if (running > 0)
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
}

} // namespace

std::string torrent_file_name(const std::string& entry)
{
    // "a/b/x.torrent" gives "x.torrent", and "a/" leaves an empty name, which throws. A backslash
    // is refused because Windows takes it as a separator too.
    const auto slash = entry.find_last_of('/');
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos)
        throw std::runtime_error(fmt::format("Invalid torrent file name: {}", entry));
    return name;
}

bool downloader(const FetchJob& job, const FetchLog& log)
{
    log(FetchLogLevel::Info,
        fmt::format("torrents_url: {}, verify_ssl: {}", job.torrents_url, job.verify_ssl ? "True" : "False"));
    // With three attempts and a sleep time of 1 the waits come to two seconds, as none follows the
    // last attempt. Each attempt fetches the whole list again and overwrites what an earlier one
    // wrote.
    for (int attempt = 1; attempt <= job.num_attempt; ++attempt) {
        try {
            run_attempt(job);
            return true;
        } catch (const std::exception& error) {
            log(FetchLogLevel::Error, fmt::format("Failed downloader: {}", error.what()));
        }
        if (attempt < job.num_attempt)
            std::this_thread::sleep_for(std::chrono::seconds(job.sleep_time));
    }
    log(FetchLogLevel::Error, "Max retries exceeded");
    return false;
}

} // namespace tw::web_utils
