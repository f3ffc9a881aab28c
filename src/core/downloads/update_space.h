// What an update will take before any of it is downloaded: the bytes still to fetch and the room it
// needs on the disk (archives plus the packs they become, less what is there already).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw::download_manager {

struct UpdateSpace
{
    std::int64_t download_bytes = 0;
    std::int64_t disk_bytes = 0;
    std::int64_t free_bytes = -1; // -1: the disk did not say
    bool enough() const { return free_bytes < 0 || disk_bytes <= free_bytes; }
    // Needed figures round up, so that a shortfall never shows as "0 MB needed".
    std::int64_t download_mb() const;
    std::int64_t disk_mb() const;
    std::int64_t free_mb() const;
};

// `archive_sizes`: bytes of each archive by its file name ("<name>.zip"), 0 or absent when unknown.
// `keeps_archives`: the download system reuses what an earlier run left in `zip_dir` (the torrent
// transfer does; the HTTP system starts afresh). A whole pack's extracted size is taken as its
// archive's (packs are stored, not deflated); a pack that replaces an installed one is written whole
// beside it first; a patch needs its extracted file beside the pack.
UpdateSpace measure_update_space(const std::vector<std::string>& file_list,
                                 const std::map<std::string, std::int64_t>& archive_sizes,
                                 const std::filesystem::path& zip_dir, const std::filesystem::path& packs_dir,
                                 bool keeps_archives);

} // namespace tw::download_manager
