// The game folder's repair from its pack.
#include "core/verification/gamedir.h"

#include "core/common/folders.h"
#include "core/common/zip.h"
#include "core/common/zip_entry_path.h"

#include <string>
#include <vector>

namespace tw::main_utils {

std::optional<std::filesystem::path> game_dir_path(const config::Paths& paths, std::string_view entry_name)
{
    if (common::detail::is_folder_entry(entry_name))
        return std::nullopt;
    const auto relative = common::detail::entry_relative_path(entry_name);
    if (!relative)
        return std::nullopt;
    return paths.ROOT_DIR / *relative;
}

void extract_gamedir(const config::Paths& paths)
{
    const std::vector<std::string> old_names(config::OLD_GAME_LISTDIR.begin(),
                                             config::OLD_GAME_LISTDIR.end());
    // It stops at the first name it cannot remove, a missing one included; that is no failure here.
    common::remove_from_dir(paths.GAME_DIR, old_names);
    common::extract_zip_smart(paths.GAMEDIR_PACK_PATH, paths.ROOT_DIR);
}

} // namespace tw::main_utils
