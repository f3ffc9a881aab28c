// Windows: a named mutex of the session, kept open. Its existence is the lock: the object lives while
// any process has a handle to it, and the system closes a process's handles when it ends.
#include "platform/instance_lock.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <string>

namespace tw::platform {

InstanceLock take_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                bool /*wait_if_held*/)
{
    // One lock per temporary folder, as the pid file beside it: FNV-1a of the folder's name, without
    // letter case, as Windows compares names.
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : folder.lexically_normal().wstring()) {
        hash ^= static_cast<std::uint64_t>(std::towlower(c));
        hash *= 1099511628211ull;
    }
    const std::wstring object =
        L"Local\\" + std::wstring(name.begin(), name.end()) + L"-" + std::to_wstring(hash);
    // A handle to an existing mutex keeps it alive too: a restarted launcher holds it from its start.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, object.c_str());
    if (!mutex)
        return InstanceLock::unavailable;
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? InstanceLock::held : InstanceLock::taken;
}

} // namespace tw::platform
