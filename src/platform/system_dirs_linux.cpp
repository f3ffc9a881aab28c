// Linux twins of the Windows system folders, after the XDG base directory conventions.
#include "platform/system_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tw::platform {
namespace {

std::filesystem::path env_path(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

// A folder (not a link to one) that belongs to this user and that no one else may write to.
bool is_private(const std::filesystem::path& folder)
{
    struct stat info
    {};
    return !folder.empty() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

std::filesystem::path system_dir()
{
    return "/usr/bin";
}

std::filesystem::path app_data_dir()
{
    auto dir = env_path("XDG_CONFIG_HOME");
    if (!dir.empty())
        return dir;
    auto home = env_path("HOME");
    return home.empty() ? std::filesystem::path() : home / ".config";
}

std::filesystem::path user_private_dir()
{
    const auto temp = temp_dir();
    if (is_private(temp))
        return temp;
    if (const auto runtime = env_path("XDG_RUNTIME_DIR"); is_private(runtime))
        return runtime;
    const auto own = temp / ("tarnwick-" + std::to_string(::geteuid()));
    ::mkdir(own.c_str(), 0700);
    if (is_private(own))
        return own;
    return app_data_dir();
}

} // namespace tw::platform
