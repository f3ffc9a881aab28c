// One archive's download in a thread of its own: drives a segmented downloader over the CDN and the
// update server and reports to the manager with STARTED, PROGRESS and FINISHED messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tw::download_manager {

class SegmentedDownloader;
class TransferBudget;

inline constexpr int PROGRESS = 1;
inline constexpr int STARTED = 2;
inline constexpr int FINISHED = 3;
// Seconds between two progress messages of a download thread, and between checks while paused.
inline constexpr double UPDATE_PROGRESS_INTERVAL = 1.0;

// The extra data of a message; which members count depends on the kind.
struct ThreadMessage
{
    std::int64_t file_size = 0;  // STARTED: bytes the downloader reported right after it started
    double speed = 0;            // PROGRESS: bytes per second
    std::int64_t downloaded = 0; // PROGRESS: bytes so far
    bool success = false;        // FINISHED
    std::string msg;             // FINISHED: error texts, "Download stopped" or "Exception: ..."
    int os_errno = 0;            // FINISHED: this machine refused the archive's file (disk full, ...)
    std::string os_file;         // FINISHED: that file
};

// Called on the download thread with (kind, uri, data).
using ProgressHandler = std::function<void(int, const std::string&, const ThreadMessage&)>;

struct DownloadThreadOptions
{
    std::string cdn_url;    // CDN_URL: the first mirror's base
    std::string server_url; // SERVER_URL: the second mirror's base
    int connections = 4;    // per archive, when the server accepts ranges
    std::string ca_file;    // empty: the bundle the environment names, then the system's store
    std::shared_ptr<TransferBudget> budget; // the run's shared limit; none: no limit
};

class DownloadThread
{
public:
    DownloadThread(std::string uri, std::filesystem::path destination, ProgressHandler handle_progress,
                   DownloadThreadOptions options);
    // Stops the download and waits for the thread: the owner must not be the thread itself.
    ~DownloadThread();
    DownloadThread(const DownloadThread&) = delete;
    DownloadThread& operator=(const DownloadThread&) = delete;

    void start();
    // True from start() until the thread has sent its last message.
    bool is_alive() const { return m_alive; }

    void pause();
    void resume();
    void stop();

    const std::string& uri() const { return m_uri; }
    const std::filesystem::path& destination() const { return m_destination; }

private:
    void run();
    void download();
    void send(int kind, const ThreadMessage& data);

    const std::string m_uri;
    const std::filesystem::path m_destination;
    const ProgressHandler m_handle_progress;
    const DownloadThreadOptions m_options;

    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_is_running{true};
    std::atomic<bool> m_is_paused{false};
    std::atomic<bool> m_is_stop{false};

    std::mutex m_downloader_mutex; // the downloader is created on the thread and driven from others
    std::unique_ptr<SegmentedDownloader> m_downloader;
    std::thread m_thread;
};

} // namespace tw::download_manager
