// Windows: MoveFileExW replacing the target; a running executable may be renamed, not deleted.
#include "platform/file_replace.h"

#include <windows.h>

namespace tw::platform {

std::error_code replace_file(const std::filesystem::path& src, const std::filesystem::path& dst)
{
    // No MOVEFILE_COPY_ALLOWED: a copy across volumes would not be one step, and cannot move a
    // running executable anyway.
    if (!MoveFileExW(src.wstring().c_str(), dst.wstring().c_str(), MOVEFILE_REPLACE_EXISTING))
        return {static_cast<int>(GetLastError()), std::system_category()};
    return {};
}

std::error_code make_executable(const std::filesystem::path&)
{
    return {};
}

} // namespace tw::platform
