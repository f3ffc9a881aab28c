// Child processes on Windows: CreateProcessW with two pipes, inside a job that dies with this process.
#include "core/web/child_process.h"

#include "core/common/errors.h"

#include <windows.h>

namespace tw::web_utils {
namespace {

// Runs a program through CreateProcessW and talks to it over two pipes. start() builds one quoted
// command line, creates the process suspended, puts it in a job and only then lets it run.
// WinChild owns the process, job and pipe handles from there on. A null handle marks what is
// already closed, so repeated closing or waiting does no harm.
std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg)
{
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are counted and written once the
        // next character is known. Before a quote they are doubled and one more escapes the quote:
        // a\"b becomes "a\\\"b". Before another character they stay as they are.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

[[noreturn]] void fail(const std::string& what, const std::string& file = {})
{
    throw OsError(static_cast<int>(GetLastError()), what, file);
}

class WinChild final : public ChildProcess
{
public:
    WinChild(HANDLE process, HANDLE job, HANDLE input, HANDLE output)
        : m_process(process), m_job(job), m_input(input), m_output(output)
    {}
    ~WinChild() override
    {
        close_input();
        if (m_output)
            CloseHandle(m_output);
        // Null after wait(), so only a child that was not waited for is terminated.
        if (m_process) {
            TerminateProcess(m_process, 1);
            CloseHandle(m_process);
        }
        // With the kill-on-close limit in force, closing the last handle also ends processes still
        // in the job, such as ones the child started.
        if (m_job)
            CloseHandle(m_job);
    }

    bool write_input(const std::string& text) override
    {
        size_t written = 0;
        while (m_input && written < text.size()) {
            DWORD n = 0;
            if (!WriteFile(m_input, text.data() + written, static_cast<DWORD>(text.size() - written), &n,
                           nullptr))
                return false;
            written += n;
        }
        return m_input != nullptr;
    }

    void close_input() override
    {
        if (m_input)
            CloseHandle(m_input);
        m_input = nullptr;
    }

    std::optional<std::string> read_line() override
    {
        while (true) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                // Programs that write text with \r\n give the same lines as those that write \n.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (!m_output)
                break;
            char chunk[4096];
            DWORD n = 0;
            // A read also fails once the child's end is closed and the pipe is drained, so a
            // failure is treated as the end of the output. Text left without a line break is then
            // returned as the last line.
            if (!ReadFile(m_output, chunk, sizeof(chunk), &n, nullptr) || n == 0) {
                CloseHandle(m_output);
                m_output = nullptr;
                break;
            }
            m_buffer.append(chunk, n);
        }
        if (m_buffer.empty())
            return std::nullopt;
        std::string rest;
        rest.swap(m_buffer);
        return rest;
    }

    int wait() override
    {
        if (!m_process)
            return m_status;
        // Blocks without a time limit. The exit code is kept, so a later call returns it without
        // the handle.
        WaitForSingleObject(m_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_process = nullptr;
        m_status = static_cast<int>(code);
        return m_status;
    }

private:
    HANDLE m_process;
    HANDLE m_job;
    HANDLE m_input;
    HANDLE m_output;
    int m_status = -1;
    std::string m_buffer;
};

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args)
{
    // Makes both ends of each pipe inheritable; the two calls below take that back for the ends
    // this process keeps. Otherwise the child would hold the write end of its own input and never
    // see it end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inherit, 0) ||
        !CreatePipe(&output_read, &output_write, &inherit, 0))
        fail("Failed pipe");
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);

    // This handle is not inheritable, so it closes when this process ends, however that happens,
    // and the limit set below then kills the child. Without a job the child still starts, but
    // lacks this tie.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    std::wstring command = quote(program.wstring());
    for (const auto& arg : args)
        command += L" " + quote(widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Suspended, so that the child cannot start processes of its own before it is in the job. The
    // command is passed as a writable buffer because CreateProcessW may modify it.
    const BOOL started =
        CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // While this process held a copy of the output's write end, read_line() would never see the
    // end.
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (!started) {
        CloseHandle(input_write);
        CloseHandle(output_read);
        if (job)
            CloseHandle(job);
        fail("Failed start", program.string());
    }
    if (job)
        AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::make_unique<WinChild>(info.hProcess, job, input_write, output_read);
}

} // namespace tw::web_utils
