// The one entry point for downloading game content: prepares a download list for the torrent transfer
// or the HTTP download system (chosen by the setting "use_new_download_system"), runs it, pauses,
// resumes and stops it, and keeps the installed game version for display.
#pragma once

#include "core/downloads/download_progress.h"
#include "core/downloads/rate_limits.h"
#include "core/downloads/update_space.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::torrent_manager {
class TorrentManager;
}
namespace tw::web_utils {
struct UrlAndSize;
}

namespace tw::download_manager {

class HttpDownloadSystem;

// Where the facade takes its folders, its setting and its server files from. Every member left empty
// is the product's own: the paths of this process, the settings store, the URL map, the web layer.
struct DownloadManagerOptions
{
    std::filesystem::path torrents_dir;
    std::filesystem::path zip_dir;
    std::filesystem::path packs_dir;
    std::function<bool()> use_new_download_system;
    // (CDN_URL, SERVER_URL)
    std::function<std::pair<std::string, std::string>()> mirrors;
    std::function<std::vector<web_utils::UrlAndSize>(const std::vector<std::string>&)> get_urls_and_sizes;
    std::function<std::optional<bool>(const std::vector<std::string>&)> download_torrent_files;
    int connections = 4; // per archive in the HTTP system, when the server accepts ranges
    std::string ca_file; // HTTP system; empty: the bundle the environment names
};

class DownloadManager final
{
public:
    // One instance per process: a second one while the first lives aborts the program.
    explicit DownloadManager(torrent_manager::TorrentManager& torrents, DownloadManagerOptions options = {});
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // The live instance, or nullptr.
    static DownloadManager* instance();

    // Chooses the system and prepares the list. Throws tw::OsError for a folder that cannot be made,
    // std::runtime_error for a failed probe or torrent fetch.
    void init_download_list(const std::vector<std::string>& file_list);
    std::vector<std::string> get_download_list() const;
    std::optional<bool> init_session();
    // Runs or resumes the download until it completes or is paused; blocks.
    void download_packs(const ProgressCallback& callback_progress, const ApplyCallback& callback_apply);
    std::optional<bool> pause_session();
    std::optional<bool> stop();
    bool is_running() const;
    std::optional<bool> complete_status() const;
    // After completion: whether every archive arrived; before it: no value.
    std::optional<bool> is_finished_success() const;
    std::int64_t get_total_size_MB() const;
    // (100, total MiB, total MiB, "0", "--:--:--")
    DownloadProgress get_download_finished_progress() const;
    // (0, 0, 0, "0", "--:--:--")
    DownloadProgress get_download_resume_progress() const;

    void set_version_change_callback(std::function<void()> callback);
    // An empty version changes nothing. `timestamp`: seconds since the epoch of the last update.
    void set_game_version(const std::string& version, std::optional<std::int64_t> timestamp = std::nullopt);
    std::string game_version() const;
    std::string game_version_updated() const;

    bool uses_new_download_system() const;

    // The player's limits, in force at once for both systems: the torrent session's download and
    // upload limits (seeding included), and one download limit shared by every HTTP connection.
    void set_rate_limits(RateLimits limits);
    RateLimits rate_limits() const;

    // After init_download_list: what the prepared list will download and need on the disk, and the
    // room there is. Reads the torrent files or the probed sizes; writes nothing.
    UpdateSpace update_space() const;

    // Deletes the archives of `file_list` from the archive folder: after the update they carried has
    // been verified, nothing needs them again. A file that cannot be deleted is logged and left.
    void remove_archives(const std::vector<std::string>& file_list);

private:
    void prepare_torrents(const std::vector<std::string>& file_list);
    void prepare_http(const std::vector<std::string>& file_list);

    torrent_manager::TorrentManager& m_torrents;
    std::unique_ptr<HttpDownloadSystem> m_http;
    DownloadManagerOptions m_options;

    mutable std::mutex m_mutex;
    bool m_use_new_download_system = false;
    std::vector<std::string> m_file_list;
    std::string m_game_version = "-";
    std::string m_game_version_updated = "-";
    std::function<void()> m_version_change_callback;
    RateLimits m_rate_limits;
    const std::shared_ptr<TransferBudget> m_http_budget = std::make_shared<TransferBudget>();
};

} // namespace tw::download_manager
