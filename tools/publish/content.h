// The content folder of one game version: pack files "<pack>.tw" and the game folder "gamedir/".
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tw::publish {

// The pack that holds the game folder; its pack file is a zip archive of the folder.
inline constexpr std::string_view GAMEDIR_PACK = "gamedir";

struct Content
{
    std::map<std::string, std::filesystem::path> packs; // pack name -> pack file, without gamedir
    std::filesystem::path gamedir;                      // the folder that becomes packs/gamedir.tw
};

// Throws PublishError for a missing folder, a name that is not word characters, a file or folder
// that is neither a pack nor the game folder, or a missing or empty game folder.
Content scan_content(const std::filesystem::path& dir);

} // namespace tw::publish
