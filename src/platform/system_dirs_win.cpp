// Windows system folders from the environment and the shell.
#include "platform/system_dirs.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace tw::platform {
namespace {

// An unset variable and an empty one both give an empty path.
std::filesystem::path env_path(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

std::filesystem::path temp_dir()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    // The returned length leaves out the terminating null, so the resize cuts the buffer to the
    // text itself; a failed call returns 0 and gives an empty path.
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::filesystem::path system_dir()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // With too small a buffer the call returns the size it needs, which is not below
    // buffer.size(). That case and a failure (0) both end as an empty path, not as a string padded
    // with nulls.
    buffer.resize(length < buffer.size() ? length : 0);
    return std::filesystem::path(buffer);
}

std::filesystem::path file_manager_path()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const UINT length = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    buffer.resize(length < buffer.size() ? length : 0);
    return std::filesystem::path(buffer) / "explorer.exe";
}

std::filesystem::path user_private_dir()
{
    return temp_dir();
}

std::filesystem::path app_data_dir()
{
    // Empty when APPDATA is not set, so callers have to check.
    return env_path(L"APPDATA");
}

} // namespace tw::platform
