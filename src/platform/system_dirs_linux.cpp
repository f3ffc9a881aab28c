// Linux twins of the Windows system folders, after the XDG base directory conventions.
#include "platform/system_dirs.h"

#include <cstdlib>

namespace tw::platform {
namespace {

std::filesystem::path env_path(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

std::filesystem::path temp_dir()
{
    auto dir = env_path("TMPDIR");
    return dir.empty() ? std::filesystem::path("/tmp") : dir;
}

std::filesystem::path file_manager_path()
{
    return "/usr/bin/xdg-open";
}

std::filesystem::path app_data_dir()
{
    auto dir = env_path("XDG_CONFIG_HOME");
    if (!dir.empty())
        return dir;
    auto home = env_path("HOME");
    return home.empty() ? std::filesystem::path() : home / ".config";
}

} // namespace tw::platform
