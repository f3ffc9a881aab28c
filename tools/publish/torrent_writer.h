// Torrent files of the archives: one file each, named as the launcher saves the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw::publish {

// Writes a torrent (BitTorrent v1) of the one file `archive`, named after its file name, with the
// piece hashes of its content, every announce URL in one tier and the web seeds as given. Returns its
// info hash in lowercase hexadecimal, as trackers' whitelists name torrents. `hashed` hears the bytes
// hashed so far after every piece. Throws PublishError.
std::string write_torrent(const std::filesystem::path& archive, const std::filesystem::path& torrent,
                          const std::vector<std::string>& announce_urls,
                          const std::vector<std::string>& web_seeds,
                          const std::function<void(std::uint64_t hashed)>& hashed = {});

} // namespace tw::publish
