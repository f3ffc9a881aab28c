// fork/exec; the children die with the dev server even when it is killed outright.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tw::devserver {
namespace {

// Returns the pid in the parent. Failures after the fork show only as the child's exit status: 126
// for the working directory, 127 for a failed exec or a parent already gone.
int spawn(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
          const std::filesystem::path& output_file)
{
    // Built before the fork, so the child need not allocate: another thread could have held the
    // allocator's lock at that moment. The pointers borrow from `argv`.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call sends no death signal any more; the changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        // The dev server waits for its stop signals with sigwait; the child needs them back.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (!output_file.empty()) {
            // Opened before the chdir, so a relative path counts from the caller's directory.
            // Appending lets successive commands share one log.
            const int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

int run_command(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                const std::filesystem::path& output_file)
{
    const int pid = spawn(argv, working_dir, output_file);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // An exit with 3 gives 3; death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The empty output path leaves the helper writing to the dev server's own output.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                           int stop_signal)
    : m_pid(spawn(argv, working_dir, {})), m_stop_signal(stop_signal)
{}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::stop()
{
    // Makes repeated calls harmless: after the first stop the pid is -1, and kill with -1 would
    // signal every process it may reach.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, m_stop_signal);
    // 50 polls, 100 ms apart, give the helper about 5 seconds to end by itself.
    for (int i = 0; i < 50; ++i) {
        // Nonzero means the child was reaped or there is none to wait for; either way the pid must
        // not be used again.
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace tw::devserver
