// Windows: CreateProcessW with an explicit list of inherited handles (the child's pipe ends and
// standard handles, nothing else of the launcher's), the command line quoted from the argument
// vector, and for a bound child a kill-on-close job it joins before it runs.
#include "platform/child_process.h"

#include "base/errors.h"
#include "platform/system_dirs.h"
#include "platform/windows_command_line.h"
#include "platform/windows_errors.h"
#include "platform/windows_start_lock.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace tw::platform {
namespace {

// A handle closed when it goes out of scope, unless released.
class Owned
{
public:
    Owned() = default;
    explicit Owned(HANDLE handle) : m_handle(handle) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    HANDLE get() const { return m_handle; }
    HANDLE* receive()
    {
        reset();
        return &m_handle;
    }
    HANDLE release()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset()
    {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

[[noreturn]] void fail(DWORD error, const std::string& program)
{
    throw OsError(errno_from_windows_error(error),
                  "Failed start: " + program + ": " + windows_error_text(error), program);
}

// A copy of one of this process's standard handles for the child, or none when it has none.
void copy_own(DWORD which, Owned& target)
{
    const HANDLE own = GetStdHandle(which);
    if (own && own != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), target.receive(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        target.reset();
}

// The child's handles are inheritable only while its CreateProcess runs, under the lock every start
// of this process takes: a start that inherits all inheritable handles (a ShellExecute, another
// library's CreateProcess) then finds none of them, and a reader never waits on an end it kept.
class InheritedWhileStarting
{
public:
    InheritedWhileStarting(const HANDLE* handles, DWORD count, const std::string& program)
        : m_lock(process_start_mutex()), m_handles(handles), m_count(count)
    {
        for (DWORD i = 0; i < m_count; ++i)
            if (!SetHandleInformation(m_handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                const DWORD error = GetLastError();
                clear();
                fail(error, program);
            }
    }
    ~InheritedWhileStarting() { clear(); }
    InheritedWhileStarting(const InheritedWhileStarting&) = delete;
    InheritedWhileStarting& operator=(const InheritedWhileStarting&) = delete;

private:
    void clear()
    {
        for (DWORD i = 0; i < m_count; ++i)
            SetHandleInformation(m_handles[i], HANDLE_FLAG_INHERIT, 0);
    }

    std::lock_guard<std::mutex> m_lock;
    const HANDLE* m_handles;
    DWORD m_count;
};

} // namespace

std::mutex& process_start_mutex()
{
    static std::mutex mutex;
    return mutex;
}

struct ChildProcess::Impl
{
    DWORD pid = 0;
    bool detached = false;
    Owned process;
    Owned job;
    Owned input;
    Owned output;
    std::mutex input_mutex;
    std::string buffer;
};

ChildProcess::ChildProcess(const ChildOptions& options) : m_impl(std::make_unique<Impl>())
{
    const std::string program = options.argv.at(0);
    const bool bound = options.lifetime != ChildLifetime::detached;

    // Every handle is made uninheritable; the child's own are marked only while it starts (see
    // InheritedWhileStarting), so that no other start can keep this process's ends open and hide the
    // end of a stream.
    Owned child_input, child_output, child_error;
    if (options.pipe_input) {
        if (!CreatePipe(child_input.receive(), m_impl->input.receive(), nullptr, 0))
            fail(GetLastError(), program);
    }
    if (options.pipe_output) {
        if (!CreatePipe(m_impl->output.receive(), child_output.receive(), nullptr, 0))
            fail(GetLastError(), program);
    } else if (!options.output_file.empty()) {
        *child_output.receive() = CreateFileW(options.output_file.wstring().c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (child_output.get() == INVALID_HANDLE_VALUE) {
            child_output.release();
            fail(GetLastError(), options.output_file.string());
        }
        if (!DuplicateHandle(GetCurrentProcess(), child_output.get(), GetCurrentProcess(),
                             child_error.receive(), 0, FALSE, DUPLICATE_SAME_ACCESS))
            fail(GetLastError(), program);
    }
    if (options.quiet) {
        for (Owned* handle : {&child_input, &child_output, &child_error}) {
            if (handle->get())
                continue;
            *handle->receive() =
                CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle->get() == INVALID_HANDLE_VALUE) {
                handle->release();
                fail(GetLastError(), "NUL");
            }
        }
    }
    const bool redirect =
        options.quiet || options.pipe_input || options.pipe_output || !options.output_file.empty();
    if (redirect) {
        if (!child_input.get())
            copy_own(STD_INPUT_HANDLE, child_input);
        if (!child_output.get())
            copy_own(STD_OUTPUT_HANDLE, child_output);
        if (!child_error.get())
            copy_own(STD_ERROR_HANDLE, child_error);
    }

    if (bound) {
        *m_impl->job.receive() = CreateJobObjectW(nullptr, nullptr);
        if (!m_impl->job.get())
            fail(GetLastError(), program);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(m_impl->job.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits)))
            fail(GetLastError(), program);
    }

    // Exactly these handles are inherited, whatever else is inheritable in this process.
    HANDLE inherited[3];
    DWORD inherited_count = 0;
    for (const Owned* handle : {&child_input, &child_output, &child_error})
        if (handle->get())
            inherited[inherited_count++] = handle->get();
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
        fail(GetLastError(), program);
    struct ListGuard
    {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (inherited_count > 0 &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr))
        fail(GetLastError(), program);

    // Narrow texts are UTF-8 (path::string() of mingw-w64's library, or the UTF-8 process code page).
    // Not path(arg): mingw-w64's library reads a narrow path in the C locale, byte by byte.
    std::vector<std::wstring> wide_argv;
    for (const auto& arg : options.argv)
        wide_argv.push_back(wide_from_utf8(arg));
    std::wstring command;
    try {
        command = options.command_line.empty()
                      ? windows_command_line(wide_argv)
                      : windows_command_line(std::vector<std::wstring>{wide_argv[0]}) + L" " +
                            wide_from_utf8(options.command_line);
    } catch (const std::invalid_argument&) {
        fail(ERROR_INVALID_PARAMETER, program);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    if (redirect) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = child_input.get();
        startup.StartupInfo.hStdOutput = child_output.get();
        startup.StartupInfo.hStdError = child_error.get();
    }
    startup.lpAttributeList = attributes;
    const std::wstring working_dir = options.working_dir.wstring();
    PROCESS_INFORMATION info{};
    // A bound child is suspended until it is in the job: it must not run a moment outside it.
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                        (bound ? CREATE_SUSPENDED : 0);
    {
        const InheritedWhileStarting inheriting(inherited, inherited_count, program);
        if (!CreateProcessW(wide_argv[0].c_str(), command.data(), nullptr, nullptr,
                            inherited_count > 0 ? TRUE : FALSE, flags, nullptr,
                            working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &info))
            fail(GetLastError(), program);
    }
    *m_impl->process.receive() = info.hProcess;
    Owned thread(info.hThread);
    if (bound) {
        if (!AssignProcessToJobObject(m_impl->job.get(), m_impl->process.get()) ||
            ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const DWORD error = GetLastError();
            TerminateProcess(m_impl->process.get(), 1);
            WaitForSingleObject(m_impl->process.get(), INFINITE);
            fail(error, program);
        }
    }
    m_impl->pid = info.dwProcessId;
    m_impl->detached = !bound;
    // The child's ends close here with their owners: this process keeps none of them.
}

ChildProcess::~ChildProcess()
{
    close_input();
    if (!m_impl->detached && m_impl->process.get()) {
        TerminateProcess(m_impl->process.get(), 1);
        WaitForSingleObject(m_impl->process.get(), INFINITE);
    }
    // Closing the job ends anything a bound child started itself.
}

long ChildProcess::pid() const
{
    return static_cast<long>(m_impl->pid);
}

bool ChildProcess::write(std::string_view text)
{
    std::lock_guard lock(m_impl->input_mutex);
    std::size_t sent = 0;
    while (m_impl->input.get() && sent < text.size()) {
        DWORD written = 0;
        if (!WriteFile(m_impl->input.get(), text.data() + sent, static_cast<DWORD>(text.size() - sent),
                       &written, nullptr) ||
            written == 0)
            return false;
        sent += written;
    }
    return m_impl->input.get() != nullptr;
}

bool ChildProcess::write_line(std::string_view line)
{
    std::string data(line);
    data += '\n';
    return write(data);
}

void ChildProcess::close_input()
{
    std::lock_guard lock(m_impl->input_mutex);
    m_impl->input.reset();
}

bool ChildProcess::read_line(std::string& line)
{
    auto& buffer = m_impl->buffer;
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffer.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        DWORD n = 0;
        // A child that ended gives ERROR_BROKEN_PIPE: the end of its output.
        if (!m_impl->output.get() || !ReadFile(m_impl->output.get(), chunk, sizeof(chunk), &n, nullptr) ||
            n == 0) {
            m_impl->output.reset();
            break;
        }
        buffer.append(chunk, n);
    }
    if (buffer.empty())
        return false;
    line.clear();
    line.swap(buffer);
    return true;
}

void ChildProcess::terminate()
{
    // No polite request exists for a windowless process.
    kill();
}

void ChildProcess::kill()
{
    if (m_impl->process.get())
        TerminateProcess(m_impl->process.get(), 1);
}

bool ChildProcess::is_alive()
{
    return m_impl->process.get() && WaitForSingleObject(m_impl->process.get(), 0) == WAIT_TIMEOUT;
}

int ChildProcess::wait()
{
    return *wait_for(std::chrono::milliseconds::max());
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    if (!m_impl->process.get())
        return -1;
    const DWORD wait_ms = timeout == std::chrono::milliseconds::max()
                              ? INFINITE
                              : static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
    if (WaitForSingleObject(m_impl->process.get(), wait_ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(m_impl->process.get(), &code))
        return -1;
    return static_cast<int>(code);
}

std::filesystem::path find_program(const std::string& name)
{
    const std::wstring wide = wide_from_utf8(name);
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                         found.data(), nullptr);
        if (length == 0)
            return {};
        if (length < found.size()) {
            found.resize(length);
            return std::filesystem::path(found);
        }
        found.resize(length);
    }
}

std::filesystem::path find_system_program(const std::string& name)
{
    const std::filesystem::path program = system_dir() / wide_from_utf8(name + ".exe");
    std::error_code error;
    return std::filesystem::is_regular_file(program, error) ? program : std::filesystem::path();
}

int run_child(const ChildOptions& options)
{
    ChildProcess child(options);
    return child.wait();
}

} // namespace tw::platform
