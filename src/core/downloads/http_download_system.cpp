// The HTTP session: queue and limit of the download threads, their messages, aggregated progress,
// pause, resume and stop.
#include "core/downloads/http_download_system.h"

#include "base/errors.h"
#include "core/downloads/download_thread.h"
#include "core/downloads/downloads_log.h"
#include "platform/system_errors.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tw::download_manager {

namespace {

using detail::download_log;
using Clock = std::chrono::steady_clock;

constexpr auto RECORD_INTERVAL = std::chrono::seconds(1);

// The URI is read as a path, so "binaries/a.zip" gives "a.zip"; the apply callback receives this
// short name, while the maps here are keyed by the full URI.
std::string file_name_of(const std::string& uri)
{
    return std::filesystem::path(uri).filename().string();
}

std::int64_t parse_size(const std::string& text)
{
    if (text.empty())
        return 0;
    // stoll stops at the first character it can't use, so "12abc" would pass as 12; comparing
    // `used` (2) with the text's length (5) rejects it. A number too large for long long leaves
    // stoll as std::out_of_range.
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used != text.size() || value < 0)
        throw std::invalid_argument(fmt::format("Invalid Content-Length: {}", text));
    return value;
}

} // namespace

std::vector<std::string> make_uris(const std::vector<std::string>& file_list)
{
    std::vector<std::string> uris;
    uris.reserve(file_list.size());
    for (const auto& entry : file_list)
        uris.push_back(fmt::format("binaries/{}.zip", entry));
    return uris;
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, one byte short of a
// mebibyte, still gives "1024.0 KB".
std::string _format_size(std::int64_t size)
{
    const auto bytes = static_cast<double>(size);
    if (size < 1024)
        return fmt::format("{} B", size);
    if (size < 1048576)
        return fmt::format("{:.1f} KB", bytes / 1024);
    if (size < 1073741824)
        return fmt::format("{:.1f} MB", bytes / 1048576);
    return fmt::format("{:.1f} GB", bytes / 1073741824);
}

HttpDownloadSystem::~HttpDownloadSystem()
{
    stop();
    // The threads are destroyed, and so joined, without m_lock: a thread on its way out still
    // delivers FINISHED, whose handler takes that lock, and joining under it would deadlock. This
    // must happen in the destructor's body, while the members those handlers use still exist.
    std::vector<std::shared_ptr<DownloadThread>> all;
    {
        std::lock_guard lock(m_lock);
        all.swap(m_all_threads);
    }
    all.clear(); // each one stopped above; this waits for them
}

// Each download thread gets its own copy of these values when it is created, so a change reaches
// only threads started afterwards. The budget is the exception in that the copies point to one
// shared object.
void HttpDownloadSystem::set_options(HttpDownloadOptions options)
{
    std::lock_guard lock(m_lock);
    m_options = std::move(options);
}

void HttpDownloadSystem::reset_urls()
{
    std::lock_guard lock(m_lock);
    m_urls.clear();
    m_urls_finished.clear();
    m_file_sizes.clear();
    m_total_size_bytes = 0;
}

void HttpDownloadSystem::set_urls_and_sizes(const std::vector<web_utils::UrlAndSize>& triples)
{
    // Everything is parsed into locals first, so a size that throws leaves the previous list
    // untouched; the lock is then held only for the moves.
    std::set<std::string> urls;
    std::map<std::string, std::int64_t> sizes;
    std::int64_t total = 0;
    for (const auto& triple : triples) {
        const std::int64_t size = parse_size(triple.content_length);
        urls.insert(triple.uri);
        sizes[triple.uri] = size;
        total += size;
    }
    {
        std::lock_guard lock(m_lock);
        m_urls = std::move(urls);
        m_urls_finished.clear();
        m_file_sizes = std::move(sizes);
        m_total_size_bytes = total;
    }
    download_log()->info("Total files: {}, Total size: {}", triples.size(), total);
}

void HttpDownloadSystem::download_packs(const ProgressCallback& callback_progress,
                                        const ApplyCallback& callback_apply)
{
    // The paused flag alone decides between resuming and starting over. On a resumption the queue,
    // the byte counts and the registered threads are kept, and run_loop clears the flag.
    if (m_is_paused) {
        resume();
        return;
    }
    reap_finished_threads();
    {
        std::lock_guard lock(m_lock);
        m_callback_progress = callback_progress;
        m_callback_apply = callback_apply;
        m_downloaded_bytes.clear();
        m_current_speeds.clear();
        m_pending_urls.clear();
        m_threads.clear();
        // m_urls is a sorted set, so archives are queued in the order of their URIs, not in that
        // of the caller's list.
        for (const auto& uri : m_urls) {
            m_pending_urls.push_back(uri);
            m_downloaded_bytes[uri] = 0;
            m_current_speeds[uri] = 0;
        }
        // A failure stays recorded after it has been thrown. Without this reset the next download
        // would leave run_loop at its first check and throw the old error again.
        m_os_failure.reset();
    }
    run_loop(true);
    throw_os_failure();
}

bool HttpDownloadSystem::has_os_failure() const
{
    std::lock_guard lock(m_lock);
    return m_os_failure.has_value();
}

void HttpDownloadSystem::throw_os_failure()
{
    std::optional<std::pair<int, std::string>> failure;
    {
        // Copied out because stop() below takes m_lock itself, and the mutex is not recursive.
        std::lock_guard lock(m_lock);
        failure = m_os_failure;
    }
    if (!failure)
        return;
    // The other archives would meet the same disk: they stop too.
    stop();
    throw OsError(failure->first,
                  fmt::format("Failed download: {}: {}{}", failure->second, std::strerror(failure->first),
                              platform::is_disk_full(failure->first) ? " (the disk is full)" : ""),
                  failure->second);
}

void HttpDownloadSystem::resume()
{
    std::size_t resumed = 0;
    std::size_t registered = 0;
    {
        // m_is_paused is still set here, so a download that ends during this step starts no
        // successor; run_loop clears the flag and then fills the free slots.
        std::lock_guard lock(m_lock);
        for (auto& [uri, entry] : m_threads) {
            if (entry.thread->is_alive()) {
                entry.thread->resume();
                ++resumed;
            }
        }
        registered = m_threads.size();
    }
    download_log()->info("All downloads resumed {}/{}", resumed, registered);
    run_loop(false);
    throw_os_failure();
}

void HttpDownloadSystem::run_loop(bool fresh)
{
    // Both flags must be set before _try_start_next_downloads, which does nothing while
    // m_is_paused is true, and before the loop, which runs only while m_is_running is true.
    m_is_running = true;
    m_is_paused = false;
    // A resumed download goes on from its figures: a zero record would flash "0 % 0/0" on the bar.
    if (fresh) {
        ProgressCallback callback;
        {
            // The callback is copied under the lock and called without it, so it may query this
            // object, whose getters take m_lock.
            std::lock_guard lock(m_lock);
            callback = m_callback_progress;
        }
        if (callback)
            callback(resume_progress());
    } else {
        std::lock_guard lock(m_lock);
        // The rates read before the pause say nothing about the transfer that now starts again.
        for (auto& [uri, rate] : m_current_speeds)
            rate = 0;
    }
    // Only the first downloads start here; later ones are started from the FINISHED handler on the
    // thread that ended. With five archives three start now, and the fourth follows when one of
    // them finishes.
    _try_start_next_downloads();
    while (m_is_running) {
        if (complete_status() || has_os_failure())
            break;
        _update_total_progress();
        // The next record is due in a second; the end of the last download, a pause or a stop cut the
        // wait short so that the caller is not held for the rest of the interval.
        const auto deadline = Clock::now() + RECORD_INTERVAL;
        // The deadline is fixed outside the inner loop, so an archive that ends while others go on
        // wakes the loop without pushing back the next progress record.
        std::unique_lock wait_lock(m_wait_mutex);
        while (m_is_running && Clock::now() < deadline) {
            // The counter tells a notify() from a timeout or a spurious wake-up; only a changed
            // count is worth another completion check.
            const std::uint64_t seen = m_wake_count;
            m_wake.wait_until(wait_lock, deadline, [&] { return m_wake_count != seen || !m_is_running; });
            if (m_wake_count != seen) {
                // The completion check takes m_lock. Releasing the wait mutex first means the two
                // are never held together, so no lock order between them has to be kept, and
                // notify() is not held up by the check.
                wait_lock.unlock();
                const bool complete = complete_status() || has_os_failure();
                wait_lock.lock();
                if (complete)
                    break;
            }
        }
    }
    m_is_running = false;
}

void HttpDownloadSystem::_try_start_next_downloads()
{
    std::lock_guard lock(m_lock);
    // An archive that finishes during a pause frees its slot but must not start the next one; the
    // queue waits for run_loop to call this again on resumption.
    if (m_is_paused)
        return;
    while (alive_count_locked() < static_cast<std::size_t>(max_concurrent_downloads) &&
           !m_pending_urls.empty()) {
        // Leaving the queue and entering m_threads happen under one lock. Otherwise
        // complete_locked() could find an empty queue and no live thread between the two steps,
        // and end the download early.
        const std::string uri = m_pending_urls.front();
        m_pending_urls.pop_front();
        // Serials are not reset between downloads, so two threads for the same URI can be told
        // apart. If a.zip was stopped as serial 1 and starts again as serial 4, a late message
        // carrying 1 no longer matches the entry.
        const std::uint64_t serial = m_next_serial++;
        auto thread = std::make_shared<DownloadThread>(
            uri, m_options.zip_dir,
            [this, serial](int kind, const std::string& sender, const ThreadMessage& data) {
                _on_handle_progress(kind, sender, data, serial);
            },
            DownloadThreadOptions{.cdn_url = m_options.cdn_url,
                                  .server_url = m_options.server_url,
                                  .connections = m_options.connections,
                                  .ca_file = m_options.ca_file,
                                  .budget = m_options.budget});
        m_threads[uri] = Registered{thread, serial};
        // This second reference keeps the thread object alive when its entry leaves m_threads.
        // That erasure can run on the download thread itself, which must not destroy, and thereby
        // join, itself.
        m_all_threads.push_back(thread);
        thread->start();
        download_log()->info("Started download: {} | {}", uri, m_options.zip_dir.string());
    }
}

void HttpDownloadSystem::_update_total_progress()
{
    ProgressCallback callback;
    std::int64_t done = 0;
    double speed = 0;
    std::int64_t total = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_callback_progress)
            return;
        callback = m_callback_progress;
        // Finished archives keep their last byte count here, so the sum doesn't fall when one
        // ends; their rates were set to 0 and add nothing to the speed.
        for (const auto& [uri, bytes] : m_downloaded_bytes)
            done += bytes;
        for (const auto& [uri, rate] : m_current_speeds)
            speed += rate;
        total = m_total_size_bytes;
    }
    // Computed and reported from the copies, after the lock is gone: a slow callback doesn't block
    // the download threads' messages.
    const std::int64_t percent = http_percent(done, total);
    callback(DownloadProgress{percent, to_mebibytes(done), to_mebibytes(total), bytes_to_megabits(speed),
                              format_time_left(total, done, speed)});
}

void HttpDownloadSystem::_on_handle_progress(int kind, const std::string& uri, const ThreadMessage& data,
                                             std::uint64_t serial)
{
    // Messages of a thread that a stop or a new download has let go change nothing any more.
    const auto is_registered = [&] {
        // Reads m_threads, so the caller must hold m_lock. Both URI and serial have to match.
        const auto found = m_threads.find(uri);
        return found != m_threads.end() && found->second.serial == serial;
    };
    if (kind == PROGRESS) {
        std::lock_guard lock(m_lock);
        if (is_registered()) {
            m_current_speeds[uri] = data.speed;
            m_downloaded_bytes[uri] = data.downloaded;
        }
        return;
    }
    if (kind == STARTED) {
        download_log()->info("Download started: {} | {} ({})", uri, file_name_of(uri),
                             _format_size(data.file_size));
        return;
    }
    if (kind != FINISHED)
        return;

    bool registered = false;
    ApplyCallback apply;
    {
        std::lock_guard lock(m_lock);
        registered = is_registered();
        if (registered) {
            // Without this the archive's last rate would stay in the total speed after its
            // transfer has ended.
            m_current_speeds[uri] = 0;
            if (data.success)
                m_urls_finished.insert(uri);
            else if (data.os_errno != 0 && !m_os_failure)
                m_os_failure.emplace(data.os_errno, data.os_file);
            // Only a registered thread gets the callback, so an archive that completes just after
            // a stop is logged but not applied.
            apply = m_callback_apply;
        }
    }
    if (data.success && registered) {
        download_log()->info("Download completed: {} | {}", uri, file_name_of(uri));
        // Runs on the download thread without m_lock. The entry stays in m_threads until the
        // callback returns, so the slot remains taken and run_loop doesn't see the download as
        // complete while the last archive is being applied.
        if (apply)
            apply(file_name_of(uri));
    } else if (data.success) {
        download_log()->info("Download completed: {} | {}", uri, file_name_of(uri));
    } else {
        download_log()->error("Download failed: {} | {} - {}", uri, file_name_of(uri), data.msg);
    }
    if (!registered)
        return;
    {
        // The lock was released during the callback, so a stop or a new download may have replaced
        // the entry; hence the second check. The erasure must come before the next start: this
        // thread still counts as alive while it sends this message and would occupy one of the
        // slots.
        std::lock_guard lock(m_lock);
        if (is_registered())
            m_threads.erase(uri);
    }
    _try_start_next_downloads();
    notify();
}

bool HttpDownloadSystem::pause_session()
{
    std::size_t paused = 0;
    std::size_t registered = 0;
    {
        std::lock_guard lock(m_lock);
        for (auto& [uri, entry] : m_threads) {
            if (entry.thread->is_alive()) {
                // Paused threads stay registered and alive, so complete_status() remains false and
                // resume() finds them again.
                entry.thread->pause();
                ++paused;
            }
        }
        registered = m_threads.size();
        m_is_paused = true;
        // Ends run_loop, which lets the blocked download_packs call return while the session
        // itself stays open.
        m_is_running = false;
    }
    download_log()->info("All downloads paused {}/{}", paused, registered);
    notify();
    return true;
}

bool HttpDownloadSystem::stop()
{
    {
        std::lock_guard lock(m_lock);
        for (auto& [uri, entry] : m_threads) {
            if (entry.thread->is_alive()) {
                entry.thread->stop();
                download_log()->info("Stopped download: {}", uri);
            }
        }
        // Clearing the entries unregisters the threads, so their closing messages are only logged
        // and start nothing. They are not waited for here: m_all_threads still holds them until
        // the next fresh download or the destructor.
        m_threads.clear();
        m_pending_urls.clear();
        m_is_running = false;
        m_is_paused = false;
    }
    notify();
    return true;
}

bool HttpDownloadSystem::is_running() const
{
    // A paused session counts as running, although run_loop has already returned.
    return m_is_running || m_is_paused;
}

bool HttpDownloadSystem::complete_status() const
{
    std::lock_guard lock(m_lock);
    return complete_locked();
}

bool HttpDownloadSystem::complete_locked() const
{
    // Both halves are needed: between the end of one archive and the start of the next no thread
    // may be alive while the queue still holds work.
    return alive_count_locked() == 0 && m_pending_urls.empty();
}

// The caller must hold m_lock, which is not recursive; taking it here would deadlock the callers.
std::size_t HttpDownloadSystem::alive_count_locked() const
{
    std::size_t alive = 0;
    for (const auto& [uri, entry] : m_threads)
        alive += entry.thread->is_alive() ? 1 : 0;
    return alive;
}

bool HttpDownloadSystem::is_finished_success() const
{
    // An empty list of archives counts as success, since nothing can be missing.
    std::vector<std::string> missing;
    {
        std::lock_guard lock(m_lock);
        for (const auto& uri : m_urls) {
            if (!m_urls_finished.contains(uri))
                missing.push_back(uri);
        }
    }
    if (!missing.empty())
        download_log()->warn("not finished: {}", detail::render(missing));
    return missing.empty();
}

std::int64_t HttpDownloadSystem::get_total_size_MB() const
{
    std::lock_guard lock(m_lock);
    return to_mebibytes(m_total_size_bytes);
}

std::int64_t HttpDownloadSystem::total_size_bytes() const
{
    std::lock_guard lock(m_lock);
    return m_total_size_bytes;
}

std::set<std::string> HttpDownloadSystem::urls() const
{
    std::lock_guard lock(m_lock);
    return m_urls;
}

std::map<std::string, std::int64_t> HttpDownloadSystem::archive_sizes() const
{
    std::lock_guard lock(m_lock);
    std::map<std::string, std::int64_t> sizes;
    for (const auto& [uri, size] : m_file_sizes)
        sizes[std::filesystem::path(uri).filename().string()] = size;
    return sizes;
}

std::pair<std::size_t, std::size_t> HttpDownloadSystem::thread_counts() const
{
    std::lock_guard lock(m_lock);
    return {alive_count_locked(), m_threads.size()};
}

void HttpDownloadSystem::notify()
{
    {
        // Counting under the wait mutex closes the gap between the loop's test of the counter and
        // its going to sleep, where a wake-up would otherwise be lost.
        std::lock_guard lock(m_wait_mutex);
        ++m_wake_count;
    }
    m_wake.notify_all();
}

void HttpDownloadSystem::reap_finished_threads()
{
    // Declared outside the lock's scope so that it is destroyed after the lock is released.
    // Threads still winding down after a stop stay in m_all_threads for a later call.
    std::vector<std::shared_ptr<DownloadThread>> finished;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_all_threads.begin(); it != m_all_threads.end();) {
            if (!(*it)->is_alive()) {
                finished.push_back(std::move(*it));
                it = m_all_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined here, outside the lock: each has sent its last message already.
}

} // namespace tw::download_manager
