// Where each file of a release lies in the update server's tree, and what a previous release left.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::publish {

// Files that the server publishes below its base URL.
inline constexpr std::string_view SERVER_ACCESS_FILE = "server_access_file.txt";
inline constexpr std::string_view GAME_VERSION_FILE = "game_version_file.txt";
inline constexpr std::string_view PACKS_INFO_FILE = "packs_info.json";
inline constexpr std::string_view LAUNCHER_DIR = "launcher";
inline constexpr std::string_view LAUNCHER_EXE = "update.exe";
inline constexpr std::string_view LAUNCHER_VERSION_FILE = "launcher_version_file.txt";
inline constexpr std::string_view LAUNCHER_CHECKSUM_FILE = "launcher_checksum_file.txt";
// The tool's own memory, never read by the launcher: the pack files that patches start from.
inline constexpr std::string_view HISTORY_DIR = "history";

// Labels are the two release versions with this many digits each, so that they sort by code points
// in release order, as the launcher applies them.
inline constexpr int LABEL_DIGITS = 10;
inline constexpr std::uint64_t MAX_VERSION = 9999999999;

// "<from>to<to>", both zero-padded: letters and digits only.
std::string patch_label(std::uint64_t from_version, std::uint64_t to_version);

// Download list entries: "packs/<pack>" and "patches/<label>/<pack>_<label>.patch".
std::string pack_entry(const std::string& pack);
std::string patch_entry(const std::string& label, const std::string& pack);

// "binaries/<entry>.zip" and "torrents/<entry>.torrent" below the tree.
std::filesystem::path archive_path(const std::filesystem::path& tree, const std::string& entry);
std::filesystem::path torrent_path(const std::filesystem::path& tree, const std::string& entry);

// A pack file kept for later patches: "history/packs/<pack>/<md5>.tw".
std::filesystem::path history_pack_path(const std::filesystem::path& tree, const std::string& pack,
                                        const std::string& md5);

struct PreviousRelease
{
    std::uint64_t version = 0;
    nlohmann::json packs_info = nlohmann::json::object();
};

// No value when the tree is missing or an empty folder. Throws PublishError for a tree that is not
// one this tool can extend (no readable version or pack list, names that are not safe as paths).
std::optional<PreviousRelease> read_previous_release(const std::filesystem::path& tree);

} // namespace tw::publish
