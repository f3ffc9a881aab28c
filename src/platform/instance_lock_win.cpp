// Windows: a named mutex of the session, kept open. Its existence is the lock: the object lives while
// any process has a handle to it, and the system closes a process's handles when it ends.
#include "platform/instance_lock.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

struct LocalText
{
    wchar_t* text = nullptr;
    ~LocalText() { ::LocalFree(text); }
};

struct LocalDescriptor
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~LocalDescriptor() { ::LocalFree(descriptor); }
};

// The SID of the user this process runs as ("S-1-5-21-..."); empty when it cannot be read.
std::wstring user_sid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    LocalText text;
    const bool read =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text.text);
    ::CloseHandle(token);
    return read ? std::wstring(text.text) : std::wstring();
}

// Whether the user of `sid` owns the object: a name in Local\ is open to every user of the session, and
// a SID is no secret, so another user may have made a mutex of this name first.
bool owned_by(HANDLE object, const std::wstring& sid)
{
    PSID owner = nullptr;
    LocalDescriptor descriptor;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor.descriptor) != ERROR_SUCCESS ||
        !owner)
        return false;
    LocalText owner_text;
    return ::ConvertSidToStringSidW(owner, &owner_text.text) && sid == owner_text.text;
}

} // namespace

InstanceLock take_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                bool /*wait_if_held*/)
{
    // One lock per user and temporary folder, as the pid file beside it: the user's SID (another user of
    // the same session, such as a runas window, has a launcher of their own) and FNV-1a of the folder's
    // name, without letter case, as Windows compares names.
    const std::wstring sid = user_sid();
    if (sid.empty())
        return InstanceLock::unavailable;
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : folder.lexically_normal().wstring()) {
        hash ^= static_cast<std::uint64_t>(std::towlower(c));
        hash *= 1099511628211ull;
    }
    const std::wstring object =
        L"Local\\" + std::wstring(name.begin(), name.end()) + L"-" + sid + L"-" + std::to_wstring(hash);
    // Owned by the user and open to the user alone, whether this process runs elevated or not (an
    // elevated token would otherwise make the Administrators group its owner).
    LocalDescriptor descriptor;
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor.descriptor, nullptr))
        return InstanceLock::unavailable;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.descriptor, FALSE};
    // A handle to an existing mutex keeps it alive too: a restarted launcher holds it from its start.
    const HANDLE mutex = ::CreateMutexW(&attributes, FALSE, object.c_str());
    if (!mutex)
        return InstanceLock::unavailable;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
        return InstanceLock::taken;
    // Another user's mutex of this name says nothing about this user's launcher.
    if (!owned_by(mutex, sid)) {
        ::CloseHandle(mutex);
        return InstanceLock::unavailable;
    }
    return InstanceLock::held;
}

} // namespace tw::platform
