// The BitTorrent transfer: one libtorrent session for the run that downloads the archives of a
// download list into the archive folder, reports progress once a second and hands over each archive.
#pragma once

#include "core/downloads/download_progress.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::torrent_manager {

using download_manager::ApplyCallback;
using download_manager::DownloadProgress;
using download_manager::ProgressCallback;

struct TorrentManagerOptions
{
    std::filesystem::path torrents_dir; // TORRENTS_DIR
    std::filesystem::path zip_dir;      // ZIP_DIR, the save path of every torrent
    // Settings applied after the launcher's own (a JSON object of libtorrent names); empty in release.
    std::string extra_settings_json;
};

class TorrentManager final
{
public:
    // Over PATH() and the build settings.
    TorrentManager();
    // One instance per process: a second one while the first lives aborts the program.
    explicit TorrentManager(TorrentManagerOptions options);
    ~TorrentManager();
    TorrentManager(const TorrentManager&) = delete;
    TorrentManager& operator=(const TorrentManager&) = delete;

    // The live instance, or nullptr.
    static TorrentManager* instance();

    // `torrent_list`: download-list entries each followed by ".torrent".
    void init_torrent_list(const std::vector<std::string>& torrent_list);
    // Creates the session on first use and applies the settings; no value with an empty torrent list.
    std::optional<bool> init_session();
    // Throws std::runtime_error without a session.
    void set_settings();
    // The player's limits in bytes per second (0: none), for the whole session: downloads, and the
    // seeding of finished archives. Applied at once when the session exists, else when it is made.
    void set_rate_limits(std::int64_t download_bytes_per_second, std::int64_t upload_bytes_per_second);
    // The limits the session runs with: (download, upload) bytes per second; (0, 0) without a session.
    std::pair<std::int64_t, std::int64_t> session_rate_limits() const;
    // Runs the download until every torrent has finished or the session is paused; blocks. Throws
    // std::runtime_error (no session, nothing added) or the parse error of a torrent file.
    void download_packs(const ProgressCallback& callback_progress, const ApplyCallback& callback_apply);
    // Asks a running download to stop where it is, waiting up to 20 s; true, or no value without session.
    std::optional<bool> pause_session();
    // Pauses, then removes every torrent (their files stay); true, or no value without session.
    std::optional<bool> stop();

    bool is_running() const;
    // No value before the first download; false while one runs; true once all of it has finished.
    std::optional<bool> complete_status() const;
    std::int64_t total_size_MB() const;
    std::int64_t total_size_bytes() const;
    std::vector<std::filesystem::path> torrent_list() const;
    // The content size of each torrent of the list by its name (the archive's file name), read from the
    // torrent files; a file that cannot be read is left out.
    std::map<std::string, std::int64_t> archive_sizes() const;
    // How many torrents the session holds (0 without a session).
    std::size_t session_torrent_count() const;

private:
    void _remove_torrents();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tw::torrent_manager
