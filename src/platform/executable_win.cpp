// Windows: GetModuleFileNameW of the process image, grown until the whole path fits.
#include "platform/executable.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace tw::platform {

std::filesystem::path executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "GetModuleFileNameW");
        // A buffer that is too small gets a cut-off path and its own size as the result, so only a
        // smaller length proves that the whole path fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        // From MAX_PATH (260) the next tries use 520, then 1040 characters.
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::weakly_canonical(std::filesystem::path(buffer));
}

} // namespace tw::platform
