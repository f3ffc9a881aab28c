// Worker processes on Linux: fork and exec with a socket for the input (writes to a dead worker give
// EPIPE, never SIGPIPE in the launcher), a pipe for the output and PR_SET_PDEATHSIG.
#include "core/game_updater/worker_process.h"

#include "core/common/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::game_updater {
namespace {

// Starts a worker by fork and exec, trades newline-ended text with it and collects its exit status
// once. The constructor returns only after exec has succeeded, or throws with the errno of the
// step that failed. Writers share m_input under m_input_mutex, while the reader uses m_output and
// m_buffer without a lock. Signals and collection go through m_state_mutex and m_collected, so
// that an id already given back to the system is never signalled.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void fail(int error_number, const std::string& exe)
{
    throw OsError(error_number, "Failed start update_worker: " + exe + ": " + std::strerror(error_number),
                  exe);
}

} // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& argv)
{
    const std::string& exe = argv.at(0);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int exec_error[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs the launcher starts; a copy left
    // open there would hide the end of a stream. The dup2 copies in the child do not carry the
    // flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        fail(errno, exe);
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(exec_error, O_CLOEXEC) != 0) {
        // Saved first, since close may overwrite errno. Entries still at -1 are skipped by
        // close_fd, and exec_error[1] needs no entry because its pipe2 is the last call that can
        // fail.
        const int error = errno;
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &exec_error[0]})
            close_fd(*fd);
        fail(error, exe);
    }
    // Built before the fork because allocating is not allowed in the child. The pointers borrow
    // the strings of argv, and execv needs the closing null.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Taken before the fork: if the launcher dies before prctl takes effect, no death signal
    // comes, but getppid in the child then differs from this value.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the launcher has other threads.
        ::prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(input[1], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The signal mask survives exec, so a signal blocked in the starting thread would stay
        // blocked in the worker and SIGTERM might not reach it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv failed; its errno goes to the launcher through the pipe.
        const int error = errno;
        [[maybe_unused]] auto n = ::write(exec_error[1], &error, sizeof(error));
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(input[1]);
    ::close(output[1]);
    ::close(exec_error[1]);
    if (pid < 0) {
        ::close(input[0]);
        ::close(output[0]);
        ::close(exec_error[0]);
        fail(fork_error, exe);
    }
    int child_error = 0;
    ssize_t n;
    // A successful exec closes the last write end, so the read gives 0 bytes. A failed one
    // delivers a whole int. This works only because the launcher closed its own exec_error[1]
    // above.
    do {
        n = ::read(exec_error[0], &child_error, sizeof(child_error));
    } while (n < 0 && errno == EINTR);
    ::close(exec_error[0]);
    if (n == sizeof(child_error)) {
        ::waitpid(pid, nullptr, 0);
        ::close(input[0]);
        ::close(output[0]);
        fail(child_error, exe);
    }
    m_pid = pid;
    m_input = input[0];
    m_output = output[0];
}

WorkerProcess::~WorkerProcess()
{
    close_input();
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_collected) {
            ::kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so the wait ends; a signal to the launcher merely restarts
            // it.
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_collected = true;
        }
    }
    close_fd(m_output);
}

bool WorkerProcess::write_line(std::string_view line)
{
    std::string data(line);
    data += '\n';
    std::lock_guard lock(m_input_mutex);
    std::size_t sent = 0;
    // send may take only part of the data: for "abc" plus newline, 3 bytes taken leave the next
    // send to start at offset 3. The lock is held throughout so that lines of two threads do not
    // mix.
    while (m_input >= 0 && sent < data.size()) {
        const ssize_t n = ::send(m_input, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return sent == data.size();
}

void WorkerProcess::close_input()
{
    std::lock_guard lock(m_input_mutex);
    close_fd(m_input);
}

bool WorkerProcess::read_line(std::string& line)
{
    // Buffered text is searched before more is read, as one read may bring several lines: "a\nbc"
    // yields "a" and keeps "bc" for the next call.
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = ::read(m_output, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void WorkerProcess::terminate()
{
    std::lock_guard lock(m_state_mutex);
    if (!m_collected)
        ::kill(m_pid, SIGTERM);
}

bool WorkerProcess::is_alive()
{
    std::lock_guard lock(m_state_mutex);
    if (m_collected)
        return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG, waitid also succeeds when nothing has ended, and then leaves si_pid at 0.
    return info.si_pid == 0;
}

void WorkerProcess::wait_exit()
{
    // Wait without collecting, so the id stays ours until the lock is held.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(m_state_mutex);
    // Another caller may have collected the process between the wait and the lock.
    if (!m_collected) {
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_collected = true;
    }
}

} // namespace tw::game_updater
