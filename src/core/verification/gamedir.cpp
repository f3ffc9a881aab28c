// The game folder's repair from its pack.
#include "core/verification/gamedir.h"

#include "core/common/folders.h"
#include "core/common/portable_names.h"
#include "core/common/zip.h"
#include "core/common/zip_entry_path.h"

#include <string>
#include <vector>

namespace tw::main_utils {

bool is_game_entry(std::string_view entry_name)
{
    const bool folder = common::detail::is_folder_entry(entry_name);
    if (folder)
        entry_name.remove_suffix(1);
    // Split as written, before any reduction: a name that only becomes "game/..." once its "..", drive
    // or leading separator is dropped is no entry of the game folder.
    bool first = true;
    std::size_t count = 0;
    while (true) {
        const std::size_t end = entry_name.find_first_of("/\\");
        const std::string_view component = entry_name.substr(0, end);
        if (first ? component != GAME_FOLDER : !common::is_plain_windows_name(component))
            return false;
        first = false;
        ++count;
        if (end == std::string_view::npos)
            break;
        entry_name.remove_prefix(end + 1);
    }
    return count >= 2 || folder;
}

std::optional<std::filesystem::path> game_dir_path(const config::Paths& paths, std::string_view entry_name)
{
    if (common::detail::is_folder_entry(entry_name) || !is_game_entry(entry_name))
        return std::nullopt;
    const auto relative = common::detail::entry_relative_path(entry_name);
    if (!relative || is_launcher_own(paths, paths.ROOT_DIR / *relative))
        return std::nullopt;
    return paths.ROOT_DIR / *relative;
}

bool is_launcher_own(const config::Paths& paths, const std::filesystem::path& target)
{
    const auto normal = target.lexically_normal();
    const auto within = [&](const std::filesystem::path& folder) {
        if (folder.empty())
            return false;
        const auto relative = normal.lexically_relative(folder.lexically_normal());
        return !relative.empty() && *relative.begin() != "..";
    };
    std::vector<std::filesystem::path> folders = {paths.PACKS_DIR, paths.TEMP_DIR, paths.RES_DIR};
    if (paths.CA_PATH.parent_path() != paths.ROOT_DIR)
        folders.push_back(paths.CA_PATH.parent_path());
    // Where the launcher looks for its resources and its certificate bundle when it runs from the
    // root, even while this run took them from elsewhere: a folder created there now would be
    // trusted at the next start.
    folders.push_back(paths.ROOT_DIR / "res");
    folders.push_back(paths.ROOT_DIR / std::string(config::CA_SUBDIR));
    for (const auto& folder : folders)
        if (within(folder))
            return true;
    for (const auto* file : {&paths.EXE_PATH, &paths.LAUNCHER_PATH, &paths.TEMPLAUNCHER_PATH,
                             &paths.SETTINGS_PATH, &paths.USER_PACKS_INFO_PATH, &paths.LOG_PATH,
                             &paths.LOG_UPDATER_PATH, &paths.CA_PATH, &paths.ROOT_LOCK_PATH}) {
        const auto own = file->lexically_normal();
        // A log's backup is the launcher's too.
        if (!file->empty() && (normal == own || normal == std::filesystem::path(own.string() + ".1")))
            return true;
    }
    return false;
}

void extract_gamedir(const config::Paths& paths, const std::function<bool()>& stop)
{
    const std::vector<std::string> old_names(config::OLD_GAME_LISTDIR.begin(),
                                             config::OLD_GAME_LISTDIR.end());
    // It stops at the first name it cannot remove, a missing one included; that is no failure here.
    common::remove_from_dir(paths.GAME_DIR, old_names);
    // The game folder's archive lands in the root, the launcher's own folder, where any file may be
    // code the launcher loads at its next start (a qt.conf naming a plugin folder, a DLL of the search
    // order, a system tool's name): it may write below game/ only, and never on the launcher's files.
    common::extract_zip_smart(paths.GAMEDIR_PACK_PATH, paths.ROOT_DIR,
                              {.refused =
                                   [&paths](const std::string& name, const std::filesystem::path& target) {
                                       return !is_game_entry(name) || is_launcher_own(paths, target);
                                   },
                               .stop = stop});
}

} // namespace tw::main_utils
