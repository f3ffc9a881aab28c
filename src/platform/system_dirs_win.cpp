// Windows system folders from the environment and the shell.
#include "platform/system_dirs.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace tw::platform {
namespace {

std::filesystem::path env_path(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

std::filesystem::path temp_dir()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::filesystem::path file_manager_path()
{
    return env_path(L"WINDIR") / "explorer.exe";
}

std::filesystem::path app_data_dir()
{
    return env_path(L"APPDATA");
}

} // namespace tw::platform
