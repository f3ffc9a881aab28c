// Windows: a Toolhelp32 snapshot lists the processes; a handle answers for one of them.
#include "platform/processes.h"

#include "base/errors.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <iterator>

namespace tw::platform {
namespace {

// Closes the handle it holds.
class Handle
{
public:
    // The system reports failure in two ways, null from OpenProcess and INVALID_HANDLE_VALUE from
    // CreateToolhelp32Snapshot. Both become null here, so one test covers them.
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle()
    {
        if (m_handle)
            ::CloseHandle(m_handle);
    }
    // The source is emptied so that the handle is closed once, by its new owner.
    Handle(Handle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle;
};

// Process ids are DWORDs: without the upper bound, 4294967297 would be cut to 1 by the casts.
bool valid(ProcessId pid)
{
    return pid > 0 && pid <= static_cast<ProcessId>(MAXDWORD);
}

// Gives an empty Handle when the id is invalid, the process is gone or access is refused. Callers
// that must tell these apart ask the snapshot next.
Handle open_process(ProcessId pid, DWORD access)
{
    if (!valid(pid))
        return Handle();
    return Handle(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
}

// Uses ESRCH as the Linux side does, so callers see the same error number on both systems.
[[noreturn]] void fail_gone(ProcessId pid)
{
    throw OsError(ESRCH, "No process with pid " + std::to_string(pid));
}

std::string to_utf8(const std::wstring& wide)
{
    const wchar_t* text = wide.c_str();
    const int length = static_cast<int>(wide.size());
    if (length == 0)
        return {};
    // The first call only measures, the second fills. With an explicit length no terminator is
    // counted or written.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// Calls `visit` for each entry of a fresh snapshot until it answers false.
template <typename Visit> void for_each_process(Visit visit)
{
    // Without a snapshot `visit` is not called at all, so callers see a machine without processes.
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (!visit(entry))
            return;
    }
}

std::optional<PROCESSENTRY32W> snapshot_entry(ProcessId pid)
{
    std::optional<PROCESSENTRY32W> found;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        if (static_cast<ProcessId>(entry.th32ProcessID) != pid)
            return true;
        found = entry;
        return false;
    });
    return found;
}

// A process that has ended can still be opened while someone holds a handle to it, so a successful
// open alone does not prove that it runs.
bool still_active(const Handle& process)
{
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

// The ended process reports exit code 1. TerminateProcess returns before the end is complete, so
// true means it was begun; wait_processes confirms it.
bool end_process(ProcessId pid)
{
    const Handle process = open_process(pid, PROCESS_TERMINATE);
    return process && ::TerminateProcess(process.get(), 1);
}

} // namespace

bool process_exists(ProcessId pid)
{
    return valid(pid) && snapshot_entry(pid).has_value();
}

std::string process_name(ProcessId pid)
{
    if (const Handle process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION)) {
        wchar_t buffer[32768];
        // Goes in as the buffer's capacity in characters and comes back as the length of the path
        // without its terminator.
        DWORD size = static_cast<DWORD>(std::size(buffer));
        if (::QueryFullProcessImageNameW(process.get(), 0, buffer, &size))
            return to_utf8(std::filesystem::path(std::wstring(buffer, size)).filename().wstring());
    }
    // A process this user may not open still shows its executable's name in the snapshot.
    if (const auto entry = valid(pid) ? snapshot_entry(pid) : std::nullopt)
        return to_utf8(entry->szExeFile);
    fail_gone(pid);
}

std::string process_status(ProcessId pid)
{
    if (const Handle process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION))
        return still_active(process) ? "running" : "dead";
    // The open may have been refused for lack of rights, so the snapshot decides between running
    // and gone.
    if (process_exists(pid))
        return "running";
    fail_gone(pid);
}

ProcessId parent_process_id()
{
    const auto entry = snapshot_entry(static_cast<ProcessId>(::GetCurrentProcessId()));
    return entry ? static_cast<ProcessId>(entry->th32ParentProcessID) : 0;
}

std::vector<ProcessId> process_children(ProcessId pid)
{
    std::vector<ProcessId> children;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        // The idle process has id 0 and parent 0; without the second test it would be its own
        // child, and a walk down the tree would not end.
        if (static_cast<ProcessId>(entry.th32ParentProcessID) == pid &&
            static_cast<ProcessId>(entry.th32ProcessID) != pid)
            children.push_back(entry.th32ProcessID);
        return true;
    });
    return children;
}

bool terminate_process(ProcessId pid)
{
    return end_process(pid);
}

bool kill_process(ProcessId pid)
{
    return end_process(pid);
}

// Waits for the processes one after another against a common deadline: with 1000 ms, if the first
// ends after 700, the second gets at most 300. Callbacks therefore come in the order of `pids`,
// not in the order of ending.
WaitResult wait_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds timeout,
                          const OnProcessEnded& on_ended)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WaitResult result;
    for (const ProcessId pid : pids) {
        const Handle process = open_process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
        if (!process) {
            // Gone already, or not ours to watch: a process that still exists counts as alive.
            if (process_exists(pid)) {
                result.alive.push_back(pid);
                continue;
            }
            if (on_ended)
                on_ended(pid, std::nullopt);
            result.gone.push_back(pid);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A spent deadline must become 0, as a negative count would turn into a huge DWORD. A wait
        // of 0 still notices a process that ended while an earlier one was being waited for.
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        if (::WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
            result.alive.push_back(pid);
            continue;
        }
        DWORD code = 0;
        std::optional<int> exit_code;
        if (::GetExitCodeProcess(process.get(), &code))
            exit_code = static_cast<int>(code);
        if (on_ended)
            on_ended(pid, exit_code);
        result.gone.push_back(pid);
    }
    return result;
}

namespace {

// The user of a process's token, as a copy of its SID; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    const Handle owned_token(token);
    // The call with no buffer is expected to fail; it is made for the size it leaves here.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    // The SID lies inside `buffer`, so its bytes are copied out before the buffer goes.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + length);
}

} // namespace

bool process_is_own(ProcessId pid)
{
    const Handle process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return false;
    const auto theirs = token_user(process.get());
    const auto ours = token_user(::GetCurrentProcess());
    // Two failed reads would compare equal as empty vectors, so an empty result is ruled out
    // first.
    return !theirs.empty() && theirs == ours;
}

} // namespace tw::platform
