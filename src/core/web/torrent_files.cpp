// download_torrent_files: the worker process first, the sequential fallback second.
#include "core/web/torrent_files.h"

#include "base/errors.h"
#include "base/worker_key.h"
#include "core/common/folders.h"
#include "core/config/config.h"
#include "core/http/request.h"
#include "core/http/url_join.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"
#include "core/web/fetch_channel.h"
#include "core/web/torrent_fetch.h"
#include "platform/child_process.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

namespace tw::web_utils {
namespace {

// The worker's outcome: true only when it said so and ended normally.
bool run_worker(const FetchJob& job, const std::filesystem::path& executable)
{
    // Stays false until a result line says otherwise, so a worker that dies halfway counts as
    // failed even if it wrote some files.
    bool ok = false;
    try {
        platform::ChildProcess child(platform::ChildOptions{
            .argv = {executable.string(), std::string(startup::WORKER_KEY),
                     std::string(TORRENT_FETCH_WORKER)},
            .pipe_input = true,
            .pipe_output = true,
        });
        child.write(channel::encode_job(job));
        // The worker reads its input to the end before it decodes the job. Were the pipe left
        // open, it would wait for more input while this process waits for its output.
        child.close_input();
        std::string line;
        // The output is read to its end before wait(): a worker blocked on a full pipe could not
        // exit. Its log records are written to this process's log on the way.
        while (child.read_line(line)) {
            const auto decoded = channel::decode_line(line);
            if (decoded.kind == channel::Line::Log) {
                if (decoded.level == FetchLogLevel::Error)
                    detail::log()->error("{}", decoded.message);
                else
                    detail::log()->info("{}", decoded.message);
            } else if (decoded.kind == channel::Line::Result) {
                ok = decoded.ok;
            }
        }
        // Both signals are needed. The worker exits with 0 even when the fetch failed, which only
        // the result line tells, and a bad status overrides a result line that said success.
        const int status = child.wait();
        if (status != 0) {
            detail::log()->error("Failed downloader: exit status {}", status);
            ok = false;
        }
    } catch (const std::exception& error) {
        // A worker that cannot be started or spoken to is logged and becomes false, not an
        // exception, so the caller still goes on to its fallback.
        detail::log()->error("Failed downloader: {}", error.what());
        ok = false;
    }
    return ok;
}

void fetch_one(const std::string& torrents_url, const std::string& entry,
               const std::filesystem::path& torrents_dir)
{
    const std::string url = resolve_url(torrents_url, entry);
    Response response = _get_request(url, true);
    const std::string& body = response.content();
    // The same rule as in the worker: an empty answer is an error and must not replace a torrent
    // file already on disk.
    if (body.empty())
        throw std::runtime_error(fmt::format("Invalid torrent_info: {}", url));
    const auto path = torrents_dir / torrent_file_name(entry);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(body.data(), static_cast<std::streamsize>(body.size()));
    // The close comes before the test so that a failure to flush the last bytes is noticed as
    // well.
    file.close();
    if (!file)
        throw OsError(errno, fmt::format("Failed write file: {}", path.string()), path.string());
}

std::string render_list(const std::vector<std::string>& files)
{
    // Builds the list for the log: the entries a.torrent and b.torrent give "['a.torrent',
    // 'b.torrent']", and no entries give "[]". Quotes within a name are not escaped.
    std::string out = "[";
    for (size_t i = 0; i < files.size(); ++i)
        out += (i ? ", '" : "'") + files[i] + "'";
    return out + "]";
}

} // namespace

TorrentFetchPlaces default_torrent_fetch_places()
{
    const auto& path = config::PATH();
    return {path.EXE_PATH, path.TORRENTS_DIR, path.ZIP_DIR};
}

std::optional<bool> download_torrent_files(const std::vector<std::string>& files_list)
{
    return download_torrent_files(files_list, default_torrent_fetch_places());
}

std::optional<bool> download_torrent_files(const std::vector<std::string>& files_list,
                                           const TorrentFetchPlaces& places)
{
    // Logged before the empty check, so a call with nothing to fetch still leaves a record, "(0):
    // []".
    detail::log()->info("download_torrent_files ({}): {}", files_list.size(), render_list(files_list));
    if (files_list.empty())
        return std::nullopt;
    // The map must have been created before the first call with a non-empty list. Its absence is a
    // programming error and throws before any folder is made.
    const auto* urls = url_manager::UrlManager::current();
    if (!urls)
        throw std::logic_error("the URL map does not exist yet");
    common::try_makedirs(places.torrents_dir, places.zip_dir);
    // Both ways of fetching derive the name with this same function. Checked here, a bad entry
    // throws straight to the caller instead of using up the worker's attempts and then failing
    // again in the fallback.
    for (const auto& entry : files_list)
        (void)torrent_file_name(entry); // a bad name fails before anything is fetched

    FetchJob job;
    job.torrents_url = urls->TORRENTS_URL;
    job.files = files_list;
    job.torrents_dir = places.torrents_dir;
    job.num_attempt = MAX_NUM_ATTEMPT;
    job.sleep_time = SLEEP_TIME;
    job.verify_ssl = true; // torrents decide what lands on disk: never from an unverified server
    // The fallback does not know which files the worker managed to write, so it fetches the whole
    // list again, one file at a time and without retries of its own. The first failure ends it and
    // reaches the caller.
    if (!run_worker(job, places.executable)) {
        // The handler only adds an explanation to the log for someone who accepted unverified
        // connections elsewhere; the bare throw passes the original exception on with its type
        // intact.
        try {
            for (const auto& entry : files_list)
                fetch_one(urls->TORRENTS_URL, entry, places.torrents_dir);
        } catch (const std::exception& error) {
            // "-1": the secure connection could not be verified (see _get_request).
            if (!urls->verify_ssl && std::string_view(error.what()).ends_with(": -1"))
                detail::log()->error(
                    "Torrent files are fetched over verified connections only, whatever was "
                    "accepted for other requests: the server's certificate could not be verified");
            throw;
        }
    }
    return true;
}

} // namespace tw::web_utils
