// The HTTP download system: archives fetched over HTTPS by one thread each, at most three at a time,
// from the CDN with the update server as second mirror; aggregated progress, pause, resume and stop.
#pragma once

#include "core/downloads/download_progress.h"
#include "core/web/head_probes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::download_manager {

class DownloadThread;
class TransferBudget;
struct ThreadMessage;

struct HttpDownloadOptions
{
    std::filesystem::path zip_dir; // ZIP_DIR, where every archive lands
    std::string cdn_url;           // CDN_URL
    std::string server_url;        // SERVER_URL
    int connections = 4;           // per archive, when the server accepts ranges
    std::string ca_file;           // empty: the bundle the environment names, then the system's store
    std::shared_ptr<TransferBudget> budget; // one limit for all connections; none: no limit
};

// "binaries/{}.zip" of every entry.
std::vector<std::string> make_uris(const std::vector<std::string>& file_list);

// A byte count for the log: "{} B", "{:.1f} KB", "{:.1f} MB" or "{:.1f} GB".
std::string _format_size(std::int64_t size);

class HttpDownloadSystem
{
public:
    HttpDownloadSystem() = default;
    // Stops every download and waits for the threads.
    ~HttpDownloadSystem();
    HttpDownloadSystem(const HttpDownloadSystem&) = delete;
    HttpDownloadSystem& operator=(const HttpDownloadSystem&) = delete;

    const int max_concurrent_downloads = 3;

    // Where and from which mirrors the next download fetches.
    void set_options(HttpDownloadOptions options);

    // Forgets the archives of an earlier list, before the probes of a new one.
    void reset_urls();
    // The part of the preparation after the HEAD probes: the URIs and their sizes ("" counts as 0).
    // Throws std::invalid_argument for a size that is not a number.
    void set_urls_and_sizes(const std::vector<web_utils::UrlAndSize>& triples);

    // Starts or resumes the download; blocks until it completes or is paused. The callbacks of the
    // first start stay in use across a resumption.
    void download_packs(const ProgressCallback& callback_progress, const ApplyCallback& callback_apply);
    bool pause_session();
    bool stop();

    bool is_running() const;
    bool complete_status() const;
    // Once complete: true when every archive arrived; logs the missing ones otherwise.
    bool is_finished_success() const;
    std::int64_t get_total_size_MB() const;
    std::int64_t total_size_bytes() const;
    std::set<std::string> urls() const;
    // The probed size of each archive by its file name.
    std::map<std::string, std::int64_t> archive_sizes() const;
    // (alive download threads, registered download threads)
    std::pair<std::size_t, std::size_t> thread_counts() const;

private:
    void resume();
    // `fresh`: a download that starts from nothing (sends the zero record first), not a resumption.
    void run_loop(bool fresh);
    void _try_start_next_downloads();
    void _update_total_progress();
    void _on_handle_progress(int kind, const std::string& uri, const ThreadMessage& data,
                             std::uint64_t serial);
    std::size_t alive_count_locked() const;
    bool complete_locked() const;
    void notify();
    void reap_finished_threads();

    struct Registered
    {
        std::shared_ptr<DownloadThread> thread;
        std::uint64_t serial = 0;
    };

    mutable std::mutex m_lock;
    HttpDownloadOptions m_options;
    std::set<std::string> m_urls;
    std::set<std::string> m_urls_finished;
    std::map<std::string, std::int64_t> m_file_sizes;
    std::int64_t m_total_size_bytes = 0;
    std::map<std::string, Registered> m_threads;
    std::deque<std::string> m_pending_urls;
    std::map<std::string, std::int64_t> m_downloaded_bytes;
    std::map<std::string, double> m_current_speeds;
    ProgressCallback m_callback_progress;
    ApplyCallback m_callback_apply;
    // Every thread started and not yet joined; joined only from threads other than its own.
    std::vector<std::shared_ptr<DownloadThread>> m_all_threads;
    std::uint64_t m_next_serial = 1;

    std::atomic<bool> m_is_running{false};
    std::atomic<bool> m_is_paused{false};

    // The first archive this machine refused to store: it ends the whole download as an OS error.
    std::optional<std::pair<int, std::string>> m_os_failure; // under m_lock
    void throw_os_failure();
    bool has_os_failure() const;

    std::mutex m_wait_mutex; // wakes the loop when a download ends, or on pause and stop
    std::condition_variable m_wake;
    std::uint64_t m_wake_count = 0;
};

} // namespace tw::download_manager
