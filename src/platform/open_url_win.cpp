// Windows: the shell's "open" verb on the address starts the default browser.
#include "platform/open_url.h"

#include "platform/windows_start_lock.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace tw::platform {

std::error_code open_url(const std::string& url)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(),
                                             static_cast<int>(url.size()), nullptr, 0);
    if (length <= 0)
        return {static_cast<int>(::GetLastError()), std::system_category()};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), static_cast<int>(url.size()),
                          wide.data(), length);
    // Values above 32 mean success; the others are the shell's error numbers. Under the start lock: the
    // shell's start inherits every inheritable handle of this process.
    const std::lock_guard lock(process_start_mutex());
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        return {static_cast<int>(result), std::system_category()};
    return {};
}

} // namespace tw::platform
