// The engine both fronts drive, built in one place: the settings store, the URL map with the run's
// update server chosen, the download manager, the update worker's host and the workflow thread.
#pragma once

#include "core/downloads/rate_limits.h"
#include "core/workflow/main_thread.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tw::platform {
class FileLock;
}
namespace tw::settings_manager {
class SettingsManager;
}
namespace tw::url_manager {
class UrlManager;
class SettingsStoreAccess;
} // namespace tw::url_manager
namespace tw::torrent_manager {
class TorrentManager;
}

namespace tw::threads {

struct LauncherServicesOptions
{
    // The download system of this run; no value: the stored setting decides.
    std::optional<bool> use_new_download_system;
    // Transfer limits of this run in KB/s (0: none), in place of the stored ones; nothing is stored.
    std::optional<int> download_limit_kbps;
    std::optional<int> upload_limit_kbps;
    // After a self-update, start the new launcher (the window); a headless run starts nothing.
    bool start_new_launcher = true;
    MainThreadTimings timings;
};

// One per process, built after the paths and the log are set up. Construction takes the root folder's
// lock (another program updating the root: tw::OsError EBUSY naming the lock file), loads the settings
// and chooses the update server from the stored access key, the only moment in a run at which it is
// chosen.
// The limits stored as "download_rate_index" and "upload_rate_index", as entries of RATE_LIST.
download_manager::RateLimits stored_rate_limits(const settings_manager::SettingsManager& settings);

class LauncherServices final
{
public:
    explicit LauncherServices(LauncherServicesOptions options = {});
    // Stops the workflow, the downloads and the update worker, whatever is still running.
    ~LauncherServices();
    LauncherServices(const LauncherServices&) = delete;
    LauncherServices& operator=(const LauncherServices&) = delete;

    settings_manager::SettingsManager& settings() { return *m_settings; }
    url_manager::UrlManager& urls() { return *m_urls; }
    download_manager::DownloadManager& downloads() { return *m_downloads; }
    game_updater::GameUpdater& updater() { return *m_updater; }

    // The workflow thread, created on the first call and not started: the front connects its
    // notifications first.
    MainThread& main_thread();
    bool has_main_thread() const { return m_main_thread != nullptr; }

    // The stored access key (its digest), if any.
    std::optional<std::string> server_key() const;

    // Clears the workflow's running flag and waits for it at most `timeout`; true when it has ended.
    bool stop_main_thread(std::chrono::milliseconds timeout);
    // Stops the transfers and ends the update worker, when they run.
    void stop_threads_and_processes();

private:
    LauncherServicesOptions m_options;
    // Held first, dropped last: no other program updates this root while this one may.
    std::unique_ptr<platform::FileLock> m_root_lock;
    std::unique_ptr<settings_manager::SettingsManager> m_settings;
    // The entry point's map when it made one (it reports start-up failures); otherwise our own.
    std::unique_ptr<url_manager::UrlManager> m_own_urls;
    url_manager::UrlManager* m_urls = nullptr;
    std::unique_ptr<url_manager::SettingsStoreAccess> m_store;
    std::unique_ptr<torrent_manager::TorrentManager> m_torrents;
    std::unique_ptr<download_manager::DownloadManager> m_downloads;
    std::unique_ptr<game_updater::GameUpdater> m_updater;
    std::unique_ptr<MainThread> m_main_thread;
};

} // namespace tw::threads
