// Child processes on Linux: fork and exec with two pipes; the child is killed when its parent dies.
#include "core/web/child_process.h"

#include "core/common/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::web_utils {
namespace {

// Runs a program through fork and exec and talks to it over two pipes. start() creates the pipes
// and the process and hands the parent's ends to LinuxChild, which owns them with the process id.
// A descriptor or id of -1 marks what is already closed or reaped, so closing, waiting and
// destruction can follow each other in any order.
class LinuxChild final : public ChildProcess
{
public:
    LinuxChild(pid_t pid, int input, int output) : m_pid(pid), m_input(input), m_output(output) {}
    ~LinuxChild() override
    {
        close_input();
        if (m_output >= 0)
            ::close(m_output);
        // Skipped after wait(), whose reset of the id keeps the signal from hitting an unrelated
        // process that got the same number. The wait after the kill reaps the child, which would
        // otherwise stay a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }

    bool write_input(const std::string& text) override
    {
        size_t written = 0;
        // A pipe may take only part of the text, so the loop goes on from the first unwritten
        // byte.
        while (m_input >= 0 && written < text.size()) {
            const ssize_t n = ::write(m_input, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += static_cast<size_t>(n);
        }
        return m_input >= 0;
    }

    void close_input() override
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    std::optional<std::string> read_line() override
    {
        while (true) {
            // The buffer is searched before reading, since one read can bring several lines:
            // "a\nb\nc" gives a and b from a single read, and c once the output ends.
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (m_output < 0)
                break;
            char chunk[4096];
            const ssize_t n = ::read(m_output, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(m_output);
                m_output = -1;
                break;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
        if (m_buffer.empty())
            return std::nullopt;
        std::string rest;
        rest.swap(m_buffer);
        return rest;
    }

    int wait() override
    {
        if (m_pid <= 0)
            return m_status;
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        // An exit with 3 gives 3; an end by a signal gives -1.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    pid_t m_pid;
    int m_input;
    int m_output;
    int m_status = -1;
    std::string m_buffer;
};

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args)
{
    // The pointers in argv refer to these strings, so the vector must not change once they are
    // taken.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    // Close-on-exec keeps the spare ends out of the new program. If it held the write end of its
    // own input, it would never see that input end. The copies made by dup2 do not inherit the
    // flag.
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw OsError(errno, std::string("Failed pipe: ") + std::strerror(errno));
    if (::pipe2(output, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input[0]);
        ::close(input[1]);
        throw OsError(error, std::string("Failed pipe: ") + std::strerror(error));
    }
    ::signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end this process
    // Taken before the fork, so the child can tell if its parent died before the death signal was
    // requested.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(125);
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Saved at once, because the close calls may change errno. The child's ends must be closed
    // here, or read_line() would never reach the end of the output.
    const int error = errno;
    ::close(input[0]);
    ::close(output[1]);
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        throw OsError(error, std::string("Failed start: ") + std::strerror(error), program.string());
    }
    // A failed exec is not reported here: the child then exits with 127, which wait() returns.
    return std::make_unique<LinuxChild>(pid, input[1], output[0]);
}

} // namespace tw::web_utils
