// The game folder pack ("packs/gamedir.tw"): a zip archive of the game's files under the root folder.
#pragma once

#include <functional>

#include "core/config/config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::main_utils {

// Whether `target` is one of the launcher's own files or folders (its executables, settings, records,
// logs, CA bundle, resources, packs/ and temp/), which the game folder pack may never replace.
bool is_launcher_own(const config::Paths& paths, const std::filesystem::path& target);

// The only folder of the root the game folder pack may write to.
inline constexpr std::string_view GAME_FOLDER = "game";

// Whether an entry name of the game folder pack lies below "game/" as written: no "." or "..", no
// leading separator or drive, every component below it a plain Windows name (see
// common::is_plain_windows_name), and something below "game" at all.
bool is_game_entry(std::string_view entry_name);

// Where an entry of the game folder pack lands under the root folder, exactly as the extraction puts
// it; no value for a folder entry, an entry outside game/ or one of the launcher's own files.
std::optional<std::filesystem::path> game_dir_path(const config::Paths& paths, std::string_view entry_name);

// The launcher's own files and folders and the root, normalised once: the game folder's checks ask
// per entry, 20 000 times in a large client, and path arithmetic per entry cost more than the file
// system's answers. The same answers as the free functions above.
class GameDirTargets
{
public:
    explicit GameDirTargets(const config::Paths& paths);

    bool is_launcher_own(const std::filesystem::path& target) const;
    std::optional<std::filesystem::path> game_dir_path(std::string_view entry_name) const;

private:
    using Native = std::filesystem::path::string_type;
    bool is_own_normal(const Native& normal) const;

    Native m_root;                 // normal, no trailing separator
    std::vector<Native> m_folders; // normal, no trailing separator
    std::vector<Native> m_files;   // normal, each with its ".1" backup
};

// Removes the old clients' left-overs from the game folder, then extracts every file of the game
// folder pack that differs from the archive, refusing (and logging) entries outside game/ and entries
// that would land on the launcher's own files. Throws tw::OsError or ZipFormatError; tw::StopRequested
// when `stop` says so between entries.
void extract_gamedir(const config::Paths& paths, const std::function<bool()>& stop = {});

} // namespace tw::main_utils
