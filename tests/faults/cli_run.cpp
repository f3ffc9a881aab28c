/*
 * Starts a child process with its output sent to a file, watches it without blocking, and reads
 * /proc to find related processes. The constructor forks and execs; after that everything turns on
 * poll(), which reaps the child once and stores its status, so wait(), wait_until() and the
 * destructor can call it repeatedly. A stored status also means the pid is no longer ours, and
 * neither poll() nor kill9() touches it again. The free functions scan /proc afresh on each call,
 * so their answers are snapshots that processes may outlive or miss.
 */
#include "faults/cli_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// A file of /proc/<pid>/, empty once the process is gone. Read with plain calls: a process that ends
// during the read fails it with ESRCH, which libstdc++'s filebuf throws through an istreambuf_iterator.
std::string read_proc(pid_t pid, const char* name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The parent process id from /proc/<pid>/stat (the field after the parenthesised name).
pid_t parent_of(pid_t pid)
{
    // The name may itself hold spaces and parentheses, so the last ')' is the one that ends it. In
    // "7 (a) b) S 42 ..." the state letter lies 2 past that ')' and the parent id 4 past it,
    // giving 42.
    const std::string stat = read_proc(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size())
        return -1;
    // ") S 1234 ..."
    std::size_t at = close + 4;
    return static_cast<pid_t>(std::atoi(stat.c_str() + at));
}

std::vector<pid_t> all_processes()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& item : fs::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

} // namespace

CliRun::CliRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               fs::path output)
    : m_output(std::move(output))
{
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> environment;
    // Inherited entries whose key `env` also sets are left out, so the child sees one value per
    // key: with SSL_CERT_FILE in `env`, an inherited "SSL_CERT_FILE=/a" is dropped.
    for (char** item = environ; *item; ++item) {
        const std::string entry = *item;
        if (!env.contains(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& [key, value] : env)
        environment.push_back(key + "=" + value);
    // These pointers lead into the strings of `environment`, so they are taken only once that
    // vector is complete; a later push_back could move the strings.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = argv;
    std::vector<char*> args;
    for (auto& arg : args_copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // Close-on-exec drops this descriptor at execve, while the copies dup2 makes on 1 and 2 lack
    // the flag and stay open in the new program.
    const int fd = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + m_output.string());

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // execve searches no PATH, so argv[0] has to be a path. If it fails, the child leaves with
    // 127, which poll() reports like any exit status.
    if (m_pid == 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(fd);
}

// Ends a run still going when a test returns early, and leaves no zombie. Processes the child
// started are not signalled.
CliRun::~CliRun()
{
    if (!poll())
        kill9();
}

std::optional<int> CliRun::poll()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    rusage usage{};
    // WNOHANG makes wait4 return 0 while the child runs, which leaves the status empty. wait4
    // rather than waitpid, because it also delivers the child's resource usage; Linux counts
    // ru_maxrss in KiB.
    if (::wait4(m_pid, &status, WNOHANG, &usage) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    }
    return m_status;
}

std::optional<int> CliRun::wait(std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!poll() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One more look after the deadline catches a run that ended during the last sleep.
    return poll();
}

bool CliRun::wait_until(const std::function<bool()>& ready, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        // The run may have met the condition between the check above and its end, so `ready` is
        // asked a last time and can still give true.
        if (poll())
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void CliRun::kill9()
{
    // A reaped pid may already belong to another process, so a run with a status is never
    // signalled.
    if (m_status || m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_status = -1;
}

std::set<pid_t> child_processes(pid_t pid)
{
    std::set<pid_t> children;
    for (const pid_t candidate : all_processes())
        if (parent_of(candidate) == pid)
            children.insert(candidate);
    return children;
}

std::set<pid_t> process_tree(pid_t pid)
{
    std::set<pid_t> tree{pid};
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t next = todo.back();
        todo.pop_back();
        // Only a pid not yet in the set is queued, so each is expanded once and the loop ends even
        // if pids are reused during the walk.
        for (const pid_t child : child_processes(next))
            if (tree.insert(child).second)
                todo.push_back(child);
    }
    return tree;
}

std::string process_cmdline(pid_t pid)
{
    // The kernel ends each argument with a NUL, so "a\0b\0" becomes "a b " with a trailing space,
    // and a search text may span arguments.
    std::string text = read_proc(pid, "cmdline");
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

bool process_alive(pid_t pid)
{
    // A zombie has ended; only its parent's wait is missing.
    const std::string stat = read_proc(pid, "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::set<pid_t> processes_mentioning(const std::string& text)
{
    std::set<pid_t> found;
    // The calling process is skipped, since its own arguments may contain the text.
    for (const pid_t pid : all_processes())
        if (pid != ::getpid() && process_cmdline(pid).find(text) != std::string::npos && process_alive(pid))
            found.insert(pid);
    return found;
}

} // namespace tw::test
