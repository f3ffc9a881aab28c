// Linux: everything comes from /proc.
#include "platform/processes.h"

#include "base/errors.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

fs::path proc_dir(ProcessId pid)
{
    return fs::path("/proc") / std::to_string(pid);
}

// The upper bound keeps the later cast to pid_t from wrapping: 4294967297 would turn into 1 and
// reach another process.
bool valid(ProcessId pid)
{
    // kill() reads 0 and negative ids as process groups.
    return pid > 0 && pid <= INT_MAX;
}

[[noreturn]] void fail_gone(ProcessId pid)
{
    throw OsError(ESRCH, "No process with pid " + std::to_string(pid));
}

// Reads to the end of the stream and asks no size first, as files under /proc report a size of 0.
// An empty file gives an empty string; only a failed open or read gives nullopt.
std::optional<std::string> read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

// /proc/<pid>/stat: the task name in parentheses (it may hold blanks and parentheses itself), then
// blank-separated fields from the state on.
struct Stat
{
    std::string comm;
    std::vector<std::string> fields; // fields[0] is the state, fields[1] the parent id
};

std::optional<Stat> read_stat(ProcessId pid)
{
    const auto text = read_whole(proc_dir(pid) / "stat");
    if (!text)
        return std::nullopt;
    const auto open = text->find('(');
    // The last closing parenthesis ends the name, as none follows it: "12 (a) b) S 1" gives the
    // name "a) b" and the fields "S" and "1".
    const auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    Stat stat;
    stat.comm = text->substr(open + 1, close - open - 1);
    std::istringstream rest(text->substr(close + 1));
    for (std::string field; rest >> field;)
        stat.fields.push_back(field);
    if (stat.fields.empty())
        return std::nullopt;
    return stat;
}

std::optional<long long> to_number(const std::string& text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Field 52 of stat, counted from the pid: the status waitpid would report, once the process ended.
constexpr size_t EXIT_CODE_FIELD = 52 - 3;

std::optional<int> zombie_exit_code(const Stat& stat)
{
    if (stat.fields.size() <= EXIT_CODE_FIELD)
        return std::nullopt;
    const auto status = to_number(stat.fields[EXIT_CODE_FIELD]);
    if (!status)
        return std::nullopt;
    // The wait status packs both outcomes: 256 is a normal exit with code 1, and 9 is an end by
    // SIGKILL, returned as -9.
    const int value = static_cast<int>(*status);
    if (WIFEXITED(value))
        return WEXITSTATUS(value);
    if (WIFSIGNALED(value))
        return -WTERMSIG(value);
    return std::nullopt;
}

// A stat that cannot be read counts as ended. Indexing fields[0] is in range because read_stat
// refuses a line without fields.
bool has_ended(const std::optional<Stat>& stat)
{
    return !stat || stat->fields[0] == "Z" || stat->fields[0] == "X" || stat->fields[0] == "x";
}

bool send_signal(ProcessId pid, int number)
{
    return valid(pid) && ::kill(static_cast<pid_t>(pid), number) == 0;
}

} // namespace

bool process_exists(ProcessId pid)
{
    if (!valid(pid))
        return false;
    // Signal 0 delivers nothing and only runs the checks. EPERM means the process is there but
    // belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string process_name(ProcessId pid)
{
    if (!valid(pid))
        fail_gone(pid);
    std::error_code error;
    // The overload with an error code does not throw, so an unreadable link falls through to the
    // next source.
    auto exe = fs::read_symlink(proc_dir(pid) / "exe", error);
    if (!error && !exe.empty()) {
        // The link of a program whose file was deleted or replaced since it started.
        std::string name = exe.filename().string();
        constexpr std::string_view deleted = " (deleted)";
        // The kernel appends the mark to the link's target: "/opt/app (deleted)" gives "app".
        if (name.ends_with(deleted))
            name.resize(name.size() - deleted.size());
        return name;
    }
    // Another user's process (without the right to trace it) or a zombie: the first argument.
    if (const auto cmdline = read_whole(proc_dir(pid) / "cmdline"); cmdline && !cmdline->empty()) {
        // Arguments in cmdline are separated by null bytes, so the first one ends at the first of
        // them.
        const std::string first = cmdline->substr(0, cmdline->find('\0'));
        if (!first.empty())
            return fs::path(first).filename().string();
    }
    // Last resort, for instance for a kernel thread, which has neither an executable nor
    // arguments. The kernel cuts this name to 15 characters.
    if (const auto stat = read_stat(pid))
        return stat->comm;
    fail_gone(pid);
}

std::string process_status(ProcessId pid)
{
    const auto stat = valid(pid) ? read_stat(pid) : std::nullopt;
    if (!stat)
        fail_gone(pid);
    const std::string& state = stat->fields[0];
    if (state == "R" || state == "S" || state == "D" || state == "I")
        return "running";
    if (state == "T")
        return "stopped";
    if (state == "t")
        return "tracing-stop";
    if (state == "Z")
        return "zombie";
    if (state == "X" || state == "x")
        return "dead";
    return "unknown";
}

ProcessId parent_process_id()
{
    return static_cast<ProcessId>(::getppid());
}

// Goes through every process in /proc and compares its parent id, so the cost grows with the
// processes of the machine. An error while listing ends the scan, and the children found so far
// are returned.
std::vector<ProcessId> process_children(ProcessId pid)
{
    std::vector<ProcessId> children;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto child = to_number(it->path().filename().string());
        if (!child)
            continue;
        const auto stat = read_stat(*child);
        // A process that ended since it was listed has no stat and is skipped. A parent field that
        // is no number gives nullopt, which equals no pid.
        if (stat && stat->fields.size() > 1 && to_number(stat->fields[1]) == pid)
            children.push_back(*child);
    }
    return children;
}

// True means the signal was sent, not that the process has ended: it may catch SIGTERM or take its
// time. wait_processes tells when it is gone.
bool terminate_process(ProcessId pid)
{
    return send_signal(pid, SIGTERM);
}

bool kill_process(ProcessId pid)
{
    return send_signal(pid, SIGKILL);
}

// Polls /proc instead of calling waitpid, which works only for this process's own children and
// would collect them. An id listed twice is reported twice, and an invalid one counts as gone in
// the first pass.
WaitResult wait_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds timeout,
                          const OnProcessEnded& on_ended)
{
    WaitResult result;
    result.alive = pids;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (auto it = result.alive.begin(); it != result.alive.end();) {
            const auto stat = valid(*it) ? read_stat(*it) : std::nullopt;
            if (!has_ended(stat)) {
                ++it;
                continue;
            }
            // A process collected already leaves no exit code behind.
            if (on_ended)
                on_ended(*it, stat ? zombie_exit_code(*stat) : std::nullopt);
            result.gone.push_back(*it);
            // erase returns the element after the removed one, so the iterator must not be
            // advanced here as well.
            it = result.alive.erase(it);
        }
        // The deadline is checked after a full pass, so even a timeout of 0 looks at each process
        // once.
        if (result.alive.empty() || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool process_is_own(ProcessId pid)
{
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info
    {};
    return pid > 0 && ::stat(proc_dir(pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

} // namespace tw::platform
