// Reading the content folder: only names the launcher can turn into paths get through.
#include "content.h"

#include "core/web/server_names.h"
#include "publish_error.h"

#include <fmt/format.h>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// Stops at the first regular file at whatever depth; a tree of nothing but empty folders gives
// false.
bool has_regular_file(const fs::path& dir)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            return true;
    return false;
}

} // namespace

Content scan_content(const fs::path& dir)
{
    std::error_code error;
    // With an error code the test gives false instead of throwing, so a path that cannot be
    // examined is reported as not found too.
    if (!fs::is_directory(dir, error))
        throw PublishError(fmt::format("Content folder not found: {}", dir.string()));

    Content content;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        // A plain file named gamedir is not taken here; it falls through to the next check, which
        // refuses it for its missing extension.
        if (name == GAMEDIR_PACK && entry.is_directory()) {
            content.gamedir = path;
            continue;
        }
        if (!entry.is_regular_file() || path.extension() != ".tw")
            throw PublishError(
                fmt::format("Not a pack file (<pack>.tw) nor the game folder (gamedir/): {}", path.string()));
        // Only the last extension goes: "a.b.tw" gives "a.b", and the name check judges the rest.
        const std::string pack = path.stem().string();
        if (!web_utils::is_valid_pack_name(pack))
            throw PublishError(
                fmt::format("Invalid pack name: {} (letters, digits and underscores only)", pack));
        if (pack == GAMEDIR_PACK)
            throw PublishError(fmt::format("{} is built from the folder gamedir/; remove the file {}",
                                           GAMEDIR_PACK, path.string()));
        content.packs.emplace(pack, path);
    }
    // Still empty when the loop met no such folder, since it is assigned nowhere else.
    if (content.gamedir.empty())
        throw PublishError(fmt::format("Game folder not found: {}", (dir / GAMEDIR_PACK).string()));
    if (!has_regular_file(content.gamedir))
        throw PublishError(fmt::format("Game folder holds no file: {}", content.gamedir.string()));
    return content;
}

} // namespace tw::publish
