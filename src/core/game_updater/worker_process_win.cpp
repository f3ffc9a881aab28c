// Worker processes on Windows: CreateProcessW with anonymous pipes for the standard input and output,
// only those handles inherited, and a job object with kill-on-close so that the worker ends with the
// launcher however the launcher ends.
#include "core/game_updater/worker_process.h"

#include "core/common/errors.h"
#include "platform/windows_command_line.h"

#include <windows.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tw::game_updater {
namespace {

HANDLE handle_of(void* handle)
{
    return static_cast<HANDLE>(handle);
}

void close_handle(void*& handle)
{
    if (handle)
        CloseHandle(handle_of(handle));
    handle = nullptr;
}

// A handle closed when it goes out of scope, unless released.
class Owned
{
public:
    Owned() = default;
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

// The C library's number for a Windows error, as the workflow tells a denied access by errno 13.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    default:
        return EINVAL;
    }
}

[[noreturn]] void fail(DWORD error, const std::string& exe)
{
    throw OsError(errno_of(error),
                  "Failed start update_worker: " + exe + ": " +
                      std::system_category().message(static_cast<int>(error)),
                  exe);
}

// Marks one end of a pipe inheritable: only the child's ends go to the child.
void make_inheritable(HANDLE handle, const std::string& exe)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        fail(GetLastError(), exe);
}

} // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& argv)
{
    const std::string& exe = argv.at(0);

    // Pipes are made uninheritable and only the child's ends are marked, so that no other start
    // (ours or a concurrent one) can keep the launcher's ends open and hide the end of a stream.
    Owned child_input, input, output, child_output, child_error;
    if (!CreatePipe(child_input.receive(), input.receive(), nullptr, 0) ||
        !CreatePipe(output.receive(), child_output.receive(), nullptr, 0))
        fail(GetLastError(), exe);
    make_inheritable(child_input.get(), exe);
    make_inheritable(child_output.get(), exe);
    // The worker's standard error is the launcher's, as on Linux; a launcher without one gives none.
    const HANDLE own_error = GetStdHandle(STD_ERROR_HANDLE);
    if (own_error && own_error != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), own_error, GetCurrentProcess(), child_error.receive(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        child_error.reset();

    Owned job;
    *job.receive() = CreateJobObjectW(nullptr, nullptr);
    if (!job.get())
        fail(GetLastError(), exe);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        fail(GetLastError(), exe);

    // Exactly these handles are inherited, whatever else is inheritable in the launcher.
    HANDLE inherited[3] = {child_input.get(), child_output.get(), child_error.get()};
    const DWORD inherited_count = child_error.get() ? 3 : 2;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
        fail(GetLastError(), exe);
    struct ListGuard
    {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr))
        fail(GetLastError(), exe);

    // Narrow texts come from path::string(): path widens them back with the same code page.
    std::vector<std::wstring> wide_argv;
    for (const auto& arg : argv)
        wide_argv.push_back(std::filesystem::path(arg).wstring());
    std::wstring command;
    try {
        command = platform::windows_command_line(wide_argv);
    } catch (const std::invalid_argument&) {
        fail(ERROR_INVALID_PARAMETER, exe);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = child_error.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job: it must not run a moment outside it.
    if (!CreateProcessW(wide_argv[0].c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info))
        fail(GetLastError(), exe);
    Owned process, thread;
    *process.receive() = info.hProcess;
    *thread.receive() = info.hThread;
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        fail(error, exe);
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        fail(error, exe);
    }

    m_pid = static_cast<int>(info.dwProcessId);
    m_process = process.release();
    m_job = job.release();
    m_input = input.release();
    m_output = output.release();
    // The child's ends close here with their owners: the launcher keeps none of them.
}

WorkerProcess::~WorkerProcess()
{
    close_input();
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_collected && m_process) {
            TerminateProcess(handle_of(m_process), 1);
            WaitForSingleObject(handle_of(m_process), INFINITE);
            m_collected = true;
        }
    }
    close_handle(m_output);
    close_handle(m_process);
    // Anything the worker started itself goes with the job.
    close_handle(m_job);
}

bool WorkerProcess::write_line(std::string_view line)
{
    std::string data(line);
    data += '\n';
    std::lock_guard lock(m_input_mutex);
    std::size_t sent = 0;
    while (m_input && sent < data.size()) {
        DWORD written = 0;
        if (!WriteFile(handle_of(m_input), data.data() + sent, static_cast<DWORD>(data.size() - sent),
                       &written, nullptr) ||
            written == 0)
            return false;
        sent += written;
    }
    return sent == data.size();
}

void WorkerProcess::close_input()
{
    std::lock_guard lock(m_input_mutex);
    close_handle(m_input);
}

bool WorkerProcess::read_line(std::string& line)
{
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        DWORD n = 0;
        // A worker that ended gives ERROR_BROKEN_PIPE: the end of its output.
        if (!m_output || !ReadFile(handle_of(m_output), chunk, sizeof(chunk), &n, nullptr) || n == 0)
            return false;
        m_buffer.append(chunk, n);
    }
}

void WorkerProcess::terminate()
{
    // Windows has no polite request to a windowless process. The Linux worker does not catch SIGTERM,
    // so there too the request ends it at once.
    std::lock_guard lock(m_state_mutex);
    if (!m_collected && m_process)
        TerminateProcess(handle_of(m_process), 1);
}

bool WorkerProcess::is_alive()
{
    std::lock_guard lock(m_state_mutex);
    if (m_collected || !m_process)
        return false;
    return WaitForSingleObject(handle_of(m_process), 0) == WAIT_TIMEOUT;
}

void WorkerProcess::wait_exit()
{
    // The handle stays valid until the destructor, so the wait needs no lock.
    if (m_process)
        WaitForSingleObject(handle_of(m_process), INFINITE);
    std::lock_guard lock(m_state_mutex);
    m_collected = true;
}

} // namespace tw::game_updater
