// Linux: fork and exec. The input is a socket (writes to a child that is gone give EPIPE, never
// SIGPIPE here), the output a pipe; every other descriptor of this process is closed at exec; a
// bound child gets a parent-death signal; exec failures come back through a close-on-exec pipe.
#include "platform/child_process.h"

#include "base/errors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tw::platform {
namespace {

void close_fd(int& fd)
{
    // The variable itself is reset through the reference, so closing the same one twice does
    // nothing the second time.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void fail(int error_number, const std::string& program)
{
    // The error number comes in as an argument, so it is read from errno before the string
    // building here can change it.
    throw OsError(error_number, "Failed start: " + program + ": " + std::strerror(error_number), program);
}

int exit_code_of(int status)
{
    // A child that left with exit(3) gives 3; one ended by a signal, such as SIGKILL, has no exit
    // code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Descriptors that close themselves unless released.
struct Fds
{
    // In all three pairs [0] is this process's end and [1] the child's.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int exec_error[2] = {-1, -1};
    int file = -1;
    ~Fds()
    {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &exec_error[0], &exec_error[1], &file})
            close_fd(*fd);
    }
};

} // namespace

struct ChildProcess::Impl
{
    pid_t pid = -1;
    bool detached = false;
    int input = -1;
    int output = -1;
    // Held through a whole write(), so texts from two threads do not mix and close_input() cannot
    // close the descriptor under a running send.
    std::mutex input_mutex;
    std::mutex state_mutex; // a collected id may be reused: signals go out only under this lock
    bool collected = false;
    int exit_code = -1;
    // Bytes read from the child but not yet returned as a line. No lock covers it, so read_line()
    // must be called by one thread at a time.
    std::string buffer;

    void signal(int number)
    {
        // A child that has ended but is not collected still holds its id: the signal then has no
        // effect and cannot reach another process.
        std::lock_guard lock(state_mutex);
        if (!collected)
            ::kill(pid, number);
    }

    // Collects the child once it has ended; call with state_mutex held.
    void collect_locked()
    {
        if (collected)
            return;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exit_code = exit_code_of(status);
        collected = true;
    }
};

ChildProcess::ChildProcess(const ChildOptions& options) : m_impl(std::make_unique<Impl>())
{
    // An empty argv throws std::out_of_range here, before any descriptor is opened.
    const std::string program = options.argv.at(0);
    Fds fds;
    if (options.pipe_input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.input) != 0)
        fail(errno, program);
    if (options.pipe_output && ::pipe2(fds.output, O_CLOEXEC) != 0)
        fail(errno, program);
    if (::pipe2(fds.exec_error, O_CLOEXEC) != 0)
        fail(errno, program);
    // `quiet` wins over an output file, and a piped output leaves the file unopened.
    if (options.quiet) {
        fds.file = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fds.file < 0)
            fail(errno, "/dev/null");
    } else if (!options.pipe_output && !options.output_file.empty()) {
        fds.file = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fds.file < 0)
            fail(errno, options.output_file.string());
    }
    // Built before the fork because growing a vector allocates, which the child may not do. The
    // pointers lead into options.argv, which outlives the exec attempt.
    std::vector<char*> argv;
    for (const auto& arg : options.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
    const int death_signal = options.lifetime == ChildLifetime::bound          ? SIGKILL
                             : options.lifetime == ChildLifetime::bound_hangup ? SIGHUP
                                                                               : 0;
    const pid_t parent = ::getpid();
    // Asked before the fork: the child may make async-signal-safe calls only.
    struct rlimit files
    {};
    // Bounds the fallback loop in the child: a limit of 1024 covers descriptors 3 to 1023, a
    // larger one stops at 1048576, and an unlimited or unknown one at 65536.
    const int descriptor_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                     ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                                     : 1 << 16;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: this process has other threads.
        if (death_signal != 0) {
            ::prctl(PR_SET_PDEATHSIG, death_signal);
            // The parent may have died between the fork and the prctl; no signal would come for
            // that, so the child leaves by itself.
            if (::getppid() != parent)
                ::_exit(125);
        } else {
            ::setsid();
        }
        // The copy made by dup2 does not carry the close-on-exec flag, so descriptors 0 to 2
        // survive the exec while the originals close.
        if (fds.input[1] >= 0)
            ::dup2(fds.input[1], STDIN_FILENO);
        if (fds.output[1] >= 0)
            ::dup2(fds.output[1], STDOUT_FILENO);
        if (fds.file >= 0) {
            // Pipes take precedence over the file: with `quiet` and a piped output, the child's
            // output still reaches read_line() and only its errors go to /dev/null.
            if (options.quiet && fds.input[1] < 0)
                ::dup2(fds.file, STDIN_FILENO);
            if (fds.output[1] < 0)
                ::dup2(fds.file, STDOUT_FILENO);
            ::dup2(fds.file, STDERR_FILENO);
        }
        // Log files, sockets and the other children's pipes are none of this child's business. Kernels
        // before 5.11 and sandboxes that filter the call refuse close_range: then each descriptor.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < descriptor_limit; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // It starts as if from a shell, whatever this thread blocked or this process ignored.
        struct sigaction fallback
        {};
        fallback.sa_handler = SIG_DFL;
        // An ignored signal stays ignored across exec, as does the signal mask, so both are reset.
        // The calls for SIGKILL and SIGSTOP fail, which changes nothing.
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &fallback, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        // The folder changes before the exec, so a relative argv[0] that contains a slash is
        // resolved against working_dir.
        if (working_dir && ::chdir(working_dir) != 0)
            error = errno;
        else
            ::execv(argv[0], argv.data());
        if (error == 0)
            error = errno;
        // Reached only when chdir or execv failed. The pipe was merely marked close-on-exec, so it
        // is still open here and carries errno to the parent.
        [[maybe_unused]] auto n = ::write(fds.exec_error[1], &error, sizeof(error));
        ::_exit(127);
    }
    if (pid < 0)
        fail(errno, program);
    // The parent must drop its copies of the child's ends: while it held exec_error[1], the read
    // below would never see the end of the pipe after a successful exec.
    close_fd(fds.input[1]);
    close_fd(fds.output[1]);
    close_fd(fds.exec_error[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(fds.exec_error[0], &child_error, sizeof(child_error));
    } while (n < 0 && errno == EINTR);
    // A successful exec closes the pipe, so read gives 0. For a missing program the child sends
    // ENOENT and exits with 127; it is collected here, then the error is thrown.
    if (n == sizeof(child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        fail(child_error, program);
    }
    m_impl->pid = pid;
    m_impl->detached = options.lifetime == ChildLifetime::detached;
    // The swap hands the descriptor to the Impl and leaves -1 in `fds`, whose destructor then
    // passes over it.
    std::swap(m_impl->input, fds.input[0]);
    std::swap(m_impl->output, fds.output[0]);
}

ChildProcess::~ChildProcess()
{
    close_input();
    close_fd(m_impl->output);
    // With the lock held and `collected` checked first, no signal goes to an id that has already
    // been given back.
    std::lock_guard lock(m_impl->state_mutex);
    if (m_impl->collected)
        return;
    // A detached child may run on for long, so a thread waits for it instead of this destructor.
    // It copies the id because the Impl is gone by then.
    if (m_impl->detached) {
        // No zombie stays while this process lives on.
        std::thread([pid = m_impl->pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    ::kill(m_impl->pid, SIGKILL);
    // Returns soon, since SIGKILL cannot be caught or ignored. The lock is already held, which is
    // why signal() is not used above: it would lock the same mutex again.
    m_impl->collect_locked();
}

long ChildProcess::pid() const
{
    return static_cast<long>(m_impl->pid);
}

bool ChildProcess::write(std::string_view text)
{
    std::lock_guard lock(m_impl->input_mutex);
    std::size_t sent = 0;
    while (m_impl->input >= 0 && sent < text.size()) {
        // A send may take only part: if 4 of 10 bytes go out, the next round starts at offset 4
        // with 6 left.
        const ssize_t n = ::send(m_impl->input, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    // False when the input was closed or never piped, even for an empty text.
    return m_impl->input >= 0;
}

bool ChildProcess::write_line(std::string_view line)
{
    std::string data(line);
    // Line and newline go out in one write(), so another thread's text cannot land between them.
    data += '\n';
    return write(data);
}

void ChildProcess::close_input()
{
    std::lock_guard lock(m_impl->input_mutex);
    close_fd(m_impl->input);
}

bool ChildProcess::read_line(std::string& line)
{
    auto& buffer = m_impl->buffer;
    for (;;) {
        // One read may bring several lines: "a\nb\nc" yields "a" and "b" from the buffer without
        // another read, and "c" stays until more arrives or the output ends.
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        if (m_impl->output < 0)
            break;
        char chunk[4096];
        const ssize_t n = ::read(m_impl->output, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close_fd(m_impl->output);
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // At the end of the output a last line without a newline is still returned once; the next call
    // finds the buffer empty and gives false.
    if (buffer.empty())
        return false;
    line.clear();
    line.swap(buffer);
    return true;
}

void ChildProcess::terminate()
{
    m_impl->signal(SIGTERM);
}

void ChildProcess::kill()
{
    m_impl->signal(SIGKILL);
}

bool ChildProcess::is_alive()
{
    std::lock_guard lock(m_impl->state_mutex);
    if (m_impl->collected)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves the child uncollected, so its exit code stays there for wait(). With WNOHANG
    // a running child leaves si_pid at the 0 set above.
    if (::waitid(P_PID, static_cast<id_t>(m_impl->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

int ChildProcess::wait()
{
    // Wait without collecting, so the id stays ours until the lock is held.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_impl->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // The first caller to get the lock collects the child; a later one finds `collected` set and
    // returns the stored code.
    std::lock_guard lock(m_impl->state_mutex);
    m_impl->collect_locked();
    return m_impl->exit_code;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(m_impl->state_mutex);
        if (m_impl->collected)
            return m_impl->exit_code;
    }
    // A process descriptor becomes readable when the child ends: no polling loop.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_impl->pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        // The end time is fixed once, so a poll interrupted by a signal resumes with the time left
        // and not the full timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped at 0 because poll takes a negative timeout as waiting without end.
            const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready < 0 && errno == EINTR)
                continue;
            break;
        }
        ::close(pidfd);
    } else {
        // Without a process descriptor the child is checked every 20 ms, so its end may be noticed
        // that much later.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (is_alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The result of poll is not used; this check alone decides, on both paths, whether the child
    // ended.
    if (is_alive())
        return std::nullopt;
    return wait();
}

namespace {

// The first executable `name` in a folder of PATH; only absolute folders when `absolute_only`, so that
// a relative entry ("", ".", "bin") never makes the current folder's files count.
std::filesystem::path search_path(const std::string& name, bool absolute_only)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto end = dirs.find(':');
        // For "/a:bin" the first round takes "/a" and drops three characters; the second finds no
        // colon, takes "bin" and empties the rest.
        const std::string dir(dirs.substr(0, end));
        dirs.remove_prefix(end == std::string_view::npos ? dirs.size() : end + 1);
        if (dir.empty() || (absolute_only && dir.front() != '/'))
            continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

std::filesystem::path find_program(const std::string& name)
{
    // A name with a slash is a path already: it is checked as it stands and PATH is not searched.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? std::filesystem::path(name) : std::filesystem::path();
    return search_path(name, false);
}

std::filesystem::path find_system_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return {};
    return search_path(name, true);
}

int run_child(const ChildOptions& options)
{
    ChildProcess child(options);
    // wait() collects the child, so the destructor that follows has nothing left to kill.
    return child.wait();
}

} // namespace tw::platform
