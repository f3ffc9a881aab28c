// The torrent file of every archive of a download list: fetched concurrently by a worker process,
// then one by one in this process if the worker could not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::web_utils {

struct TorrentFetchPlaces
{
    std::filesystem::path executable;   // the launcher's own executable (PATH().EXE_PATH)
    std::filesystem::path torrents_dir; // PATH().TORRENTS_DIR
    std::filesystem::path zip_dir;      // PATH().ZIP_DIR
};

// The product's places, from the paths of this process.
TorrentFetchPlaces default_torrent_fetch_places();

// True when every torrent file of `files_list` (entries ending ".torrent") is on disk; no value for
// an empty list. Throws when a file cannot be fetched. Certificates are always checked: the torrents
// decide what is downloaded.
std::optional<bool> download_torrent_files(const std::vector<std::string>& files_list);
std::optional<bool> download_torrent_files(const std::vector<std::string>& files_list,
                                           const TorrentFetchPlaces& places);

} // namespace tw::web_utils
