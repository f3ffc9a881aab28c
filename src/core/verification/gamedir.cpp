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

namespace {

using Native = std::filesystem::path::string_type;

bool is_separator(Native::value_type c)
{
    return c == '/' || c == std::filesystem::path::preferred_separator;
}

Native normal_native(const std::filesystem::path& path)
{
    Native text = path.lexically_normal().native();
    // "a/b/" and "a/b" name the same folder; a lone root keeps its separator.
    while (text.size() > 1 && is_separator(text.back()))
        text.pop_back();
    return text;
}

// `normal` lies within `folder` or is it (both normal, no trailing separator).
bool within(const Native& normal, const Native& folder)
{
    if (folder.empty() || normal.size() < folder.size() || normal.compare(0, folder.size(), folder) != 0)
        return false;
    return normal.size() == folder.size() || is_separator(folder.back()) ||
           is_separator(normal[folder.size()]);
}

} // namespace

GameDirTargets::GameDirTargets(const config::Paths& paths) : m_root(normal_native(paths.ROOT_DIR))
{
    std::vector<std::filesystem::path> folders = {paths.PACKS_DIR, paths.TEMP_DIR, paths.RES_DIR};
    if (paths.CA_PATH.parent_path() != paths.ROOT_DIR)
        folders.push_back(paths.CA_PATH.parent_path());
    // Where the launcher looks for its resources and its certificate bundle when it runs from the
    // root, even while this run took them from elsewhere: a folder created there now would be
    // trusted at the next start.
    folders.push_back(paths.ROOT_DIR / "res");
    folders.push_back(paths.ROOT_DIR / std::string(config::CA_SUBDIR));
    for (const auto& folder : folders)
        if (!folder.empty())
            m_folders.push_back(normal_native(folder));
    for (const auto* file : {&paths.EXE_PATH, &paths.LAUNCHER_PATH, &paths.TEMPLAUNCHER_PATH,
                             &paths.SETTINGS_PATH, &paths.USER_PACKS_INFO_PATH, &paths.LOG_PATH,
                             &paths.LOG_UPDATER_PATH, &paths.CA_PATH, &paths.ROOT_LOCK_PATH}) {
        if (file->empty())
            continue;
        // A log's backup is the launcher's too.
        m_files.push_back(normal_native(*file));
        m_files.push_back(normal_native(std::filesystem::path(file->native() + Native{'.', '1'})));
    }
}

bool GameDirTargets::is_own_normal(const Native& normal) const
{
    for (const auto& folder : m_folders)
        if (within(normal, folder))
            return true;
    for (const auto& file : m_files)
        if (normal == file)
            return true;
    return false;
}

bool GameDirTargets::is_launcher_own(const std::filesystem::path& target) const
{
    return is_own_normal(normal_native(target));
}

std::optional<std::filesystem::path> GameDirTargets::game_dir_path(std::string_view entry_name) const
{
    if (common::detail::is_folder_entry(entry_name) || !is_game_entry(entry_name))
        return std::nullopt;
    const auto relative = common::detail::entry_relative_path(entry_name);
    if (!relative)
        return std::nullopt;
    // The relative path has no ".", ".." or empty component, so the root's normal form joined with it
    // is normal already.
    Native target = m_root;
    if (!target.empty() && !is_separator(target.back()))
        target.push_back(std::filesystem::path::preferred_separator);
    target += relative->native();
    if (is_own_normal(target))
        return std::nullopt;
    return std::filesystem::path(std::move(target));
}

std::optional<std::filesystem::path> game_dir_path(const config::Paths& paths, std::string_view entry_name)
{
    return GameDirTargets(paths).game_dir_path(entry_name);
}

bool is_launcher_own(const config::Paths& paths, const std::filesystem::path& target)
{
    return GameDirTargets(paths).is_launcher_own(target);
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
    const GameDirTargets targets(paths);
    common::extract_zip_smart(paths.GAMEDIR_PACK_PATH, paths.ROOT_DIR,
                              {.refused =
                                   [&targets](const std::string& name, const std::filesystem::path& target) {
                                       return !is_game_entry(name) || targets.is_launcher_own(target);
                                   },
                               .stop = stop});
}

} // namespace tw::main_utils
