// Windows: Explorer, from the Windows folder, with "/select," and the file, or with the folder alone.
#include "platform/show_in_folder.h"

#include "base/errors.h"
#include "platform/child_process.h"
#include "platform/system_dirs.h"

#include <string>
#include <vector>

namespace tw::platform {
namespace {

std::error_code start_explorer(std::vector<std::string> args)
{
    args.insert(args.begin(), file_manager_path().string());
    try {
        ChildProcess child({.argv = std::move(args), .lifetime = ChildLifetime::detached, .quiet = true});
    } catch (const OsError& error) {
        return {error.error_number(), std::system_category()};
    }
    return {};
}

} // namespace

std::error_code show_in_folder(const std::filesystem::path& file)
{
    return start_explorer({"/select,", std::filesystem::absolute(file).make_preferred().string()});
}

std::error_code open_folder(const std::filesystem::path& folder)
{
    return start_explorer({std::filesystem::absolute(folder).make_preferred().string()});
}

} // namespace tw::platform
