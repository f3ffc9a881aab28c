// The life of one archive's download thread: start the downloader, report once a second, report the end.
#include "core/downloads/download_thread.h"

#include "core/downloads/downloads_log.h"
#include "core/downloads/segmented_downloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tw::download_manager {

namespace {

using Clock = std::chrono::steady_clock;
// Downloads one archive on its own thread and turns the state of a SegmentedDownloader into
// STARTED, PROGRESS and FINISHED messages for the handler. pause, resume and stop come from other
// threads: each sets flags that the loop reads, then forwards the request to the downloader if it
// exists. m_downloader_mutex guards the creation, use by those calls and destruction of the
// downloader.
constexpr auto INTERVAL = std::chrono::milliseconds(static_cast<int>(UPDATE_PROGRESS_INTERVAL * 1000));
constexpr int NETWORK_TIMEOUT = 10; // seconds

// Puts line breaks only between the texts: "a" and "b" give two lines without a trailing break,
// and an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i)
        joined += (i ? "\n" : "") + texts[i];
    return joined;
}

} // namespace

DownloadThread::DownloadThread(std::string uri, std::filesystem::path destination,
                               ProgressHandler handle_progress, DownloadThreadOptions options)
    : m_uri(std::move(uri)), m_destination(std::move(destination)),
      m_handle_progress(std::move(handle_progress)), m_options(std::move(options))
{}

DownloadThread::~DownloadThread()
{
    // Asked to stop first, as the join would otherwise last for the rest of the download. A thread
    // that was never started is not joinable and is skipped.
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void DownloadThread::start()
{
    // Set before the thread exists; set afterwards, it could overwrite the false written by a run
    // that had already ended.
    m_alive = true;
    m_thread = std::thread([this] { run(); });
}

// Runs the handler on the download thread, with m_downloader_mutex not held, so the handler may
// call pause() or stop().
void DownloadThread::send(int kind, const ThreadMessage& data)
{
    if (m_handle_progress)
        m_handle_progress(kind, m_uri, data);
}

void DownloadThread::run()
{
    try {
        download();
    } catch (const std::exception& error) {
        // An exception leaving a std::thread function would terminate the program, so it becomes a
        // failed FINISHED message.
        send(FINISHED, ThreadMessage{.success = false, .msg = fmt::format("Exception: {}", error.what())});
    }
    {
        // Destroyed under the lock, so a concurrent pause, resume or stop finds either a live
        // downloader or none.
        std::lock_guard lock(m_downloader_mutex);
        m_downloader.reset();
    }
    m_is_running = false;
    // Cleared last, after the final message has been sent and the downloader released.
    m_alive = false;
}

void DownloadThread::download()
{
    // This pointer can be used without the lock because only this same thread destroys the
    // downloader, after download() has returned.
    SegmentedDownloader* downloader = nullptr;
    {
        std::lock_guard lock(m_downloader_mutex);
        m_downloader = std::make_unique<SegmentedDownloader>(
            std::vector<std::string>{m_options.cdn_url + m_uri, m_options.server_url + m_uri}, m_destination,
            SegmentedDownloaderOptions{.timeout = NETWORK_TIMEOUT,
                                       .connections = m_options.connections,
                                       .ca_file = m_options.ca_file,
                                       .logger = detail::download_log(),
                                       .budget = m_options.budget});
        downloader = m_downloader.get();
        // A pause or a stop that came before the downloader existed holds for it too.
        if (m_is_paused)
            downloader->pause();
        if (m_is_stop)
            downloader->stop();
        downloader->start();
    }
    downloader->wait_until_started();
    const std::int64_t file_size = downloader->filesize();
    send(STARTED, ThreadMessage{.file_size = file_size});

    std::int64_t last_downloaded = 0;
    auto last_time = Clock::now();
    while (m_is_running && !downloader->is_finished()) {
        if (m_is_paused) {
            downloader->wait_finished(INTERVAL);
            // The next rate is measured from the resumption, not over the pause.
            last_downloaded = downloader->downloaded_bytes();
            last_time = Clock::now();
            continue;
        }
        const std::int64_t downloaded = downloader->downloaded_bytes();
        const auto now = Clock::now();
        double speed = 0;
        // Skips the division when the clock has not advanced. For example, 3,000,000 more bytes in
        // 1.5 seconds gives 2,000,000 bytes per second, and a count that fell gives 0.
        if (now > last_time) {
            // A restarted connection or the next mirror starts the count again: never a negative rate.
            speed = std::max(0.0, static_cast<double>(downloaded - last_downloaded) /
                                      std::chrono::duration<double>(now - last_time).count());
            last_downloaded = downloaded;
            last_time = now;
        }
        send(PROGRESS, ThreadMessage{.speed = speed, .downloaded = downloaded});
        // Ends early when the file is complete, so the next archive does not wait for the interval.
        downloader->wait_finished(INTERVAL);
    }

    // Tested first, so a stop is reported as such even if the file had just been completed.
    if (m_is_stop) {
        send(FINISHED, ThreadMessage{.success = false, .msg = "Download stopped"});
    } else if (downloader->is_successful()) {
        // A server that named no size: the bytes that arrived are the size.
        const std::int64_t size = file_size > 0 ? file_size : downloader->downloaded_bytes();
        // The loop may end before the last bytes were reported, so this brings the count up to the
        // full size before FINISHED.
        send(PROGRESS, ThreadMessage{.speed = 0, .downloaded = size});
        send(FINISHED, ThreadMessage{.success = true, .msg = join_lines(downloader->errors())});
    } else {
        ThreadMessage message{.success = false, .msg = join_lines(downloader->errors())};
        if (const auto refused = downloader->os_failure()) {
            message.os_errno = refused->error_number;
            message.os_file = refused->file;
        }
        send(FINISHED, message);
    }
}

void DownloadThread::pause()
{
    // Set before locking: either the downloader exists and is paused below, or download() sees the
    // flag once it has created one.
    m_is_paused = true;
    std::lock_guard lock(m_downloader_mutex);
    if (m_downloader)
        m_downloader->pause();
}

void DownloadThread::resume()
{
    m_is_paused = false;
    std::lock_guard lock(m_downloader_mutex);
    if (m_downloader)
        m_downloader->resume();
}

void DownloadThread::stop()
{
    // One flag ends the progress loop, the other selects the "Download stopped" message. This only
    // requests the end; the destructor waits for it.
    m_is_running = false;
    m_is_stop = true;
    std::lock_guard lock(m_downloader_mutex);
    if (m_downloader) {
        // Lifts a pause before stopping, so the downloader is not left paused when the stop
        // reaches it.
        m_downloader->resume();
        m_downloader->stop();
    }
}

} // namespace tw::download_manager
