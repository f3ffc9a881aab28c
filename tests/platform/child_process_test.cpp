// The one child-process abstraction, with real programs: argument vectors, pipes, exit codes, which
// descriptors a child gets, and the two lifetimes.
#include "base/errors.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Reads until `read_line` returns false, which takes the end of the child's output. A child that
// waits for its own input to end must have it closed first, or this blocks.
std::vector<std::string> read_all_lines(ChildProcess& child)
{
    std::vector<std::string> lines;
    std::string line;
    while (child.read_line(line))
        lines.push_back(line);
    return lines;
}

// A zombie counts as gone: the tests look at processes that are not their own children, so they
// cannot reap them and the entry may linger.
bool gone(long pid)
{
    // Signal 0 delivers nothing; it only asks whether the pid can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. In "123 (sleep) Z 1" the state letter is two characters after
    // it.
    const auto close = text.rfind(')');
    // No parenthesis means that nothing could be read, as when the process vanished after the
    // signal check.
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// Polls every 20 ms and asks once more after the loop, so a process that ended during the last
// sleep still counts.
bool ends_within(long pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return gone(pid);
}

TEST(ChildProcess, ArgumentsArriveExactlyWithoutAShell)
{
    const std::vector<std::string> args{"two words",    "",       "\"quoted\"", "back\\slash\\",
                                        "$HOME;`id`|*", "Тарнвик"};
    // printf reuses its format for each remaining argument, giving one line per argument; it turns
    // the backslash and n into the line break itself. The empty argument shows up as an empty
    // line.
    std::vector<std::string> argv{"/usr/bin/printf", "%s\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child({.argv = argv, .pipe_output = true});
    EXPECT_EQ(read_all_lines(child), args);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, PipesCarryLinesBothWays)
{
    ChildProcess child({.argv = {"/bin/cat"}, .pipe_input = true, .pipe_output = true});
    EXPECT_TRUE(child.write_line("first"));
    EXPECT_TRUE(child.write("second\nno line break"));
    // cat runs until its input ends, so without this the read below would never finish.
    child.close_input();
    EXPECT_EQ(read_all_lines(child), (std::vector<std::string>{"first", "second", "no line break"}));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(child.write_line("after the end"));
}

TEST(ChildProcess, ExitCodesAndSignals)
{
    struct Case
    {
        const char* script;
        // A death by signal is reported as -1. `$$` is the shell's own pid, so the third script
        // kills the shell itself.
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -9 $$", -1}};
    for (const auto& c : cases) {
        ChildProcess child({.argv = {"/bin/sh", "-c", c.script}});
        EXPECT_EQ(child.wait(), c.code) << c.script;
        EXPECT_FALSE(child.is_alive());
    }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnOsErrorWithItsName)
{
    const std::string missing = "/nonexistent/tarnwick-no-such-program";
    try {
        ChildProcess child({.argv = {missing}});
        FAIL() << "started a missing program";
    } catch (const OsError& error) {
        EXPECT_EQ(error.error_number(), ENOENT);
        EXPECT_EQ(error.filename(), missing);
    }
    EXPECT_THROW(ChildProcess({.argv = {"/etc/hostname"}}), OsError); // not executable
}

TEST(ChildProcess, InheritsNoDescriptorButItsStreams)
{
    // A descriptor left inheritable by someone else's carelessness must still stay here.
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    // F_DUPFD picks the lowest free number from 100 up and leaves close-on-exec off, so the copy
    // would survive an exec. Such a high number cannot be mistaken for one ls opens.
    const int high = ::fcntl(plain, F_DUPFD, 100);
    ::close(plain);
    ASSERT_GE(high, 100);
    ChildProcess child({.argv = {"/bin/ls", "/proc/self/fd"}, .pipe_input = true, .pipe_output = true});
    const auto fds = read_all_lines(child);
    child.wait();
    ::close(high);
    // 0, 1, 2 and the one ls opened to read its own folder.
    EXPECT_LE(fds.size(), 4u);
    EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(high)), fds.end());
}

// Kernels before 5.11 and seccomp sandboxes refuse close_range; the descriptors must close all the same.
// A process of its own takes the filter (it cannot be taken back) and reports what its child saw.
TEST(ChildProcess, InheritsNoDescriptorWhereCloseRangeIsRefused)
{
    const pid_t tester = ::fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        const int plain = ::open("/dev/null", O_RDONLY);
        const int high = ::fcntl(plain, F_DUPFD, 100);
        // Loads the system call number and compares it: for close_range the jump is 0 and the next
        // line returns ENOSYS; for others it skips 1 line and allows the call.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
        // An unprivileged process may install a filter only after giving up new privileges, so the
        // order matters.
        if (high < 100 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(3);
        if (::syscall(__NR_close_range, 200, 200, 0) == 0 || errno != ENOSYS)
            ::_exit(4); // the filter does not hold: the test would prove nothing
        try {
            ChildProcess child({.argv = {"/bin/ls", "/proc/self/fd"}, .pipe_output = true});
            // The filter is inherited through fork and exec. An empty list counts as failure
            // below, since it would prove nothing about the descriptor.
            const auto fds = read_all_lines(child);
            child.wait();
            ::_exit(std::find(fds.begin(), fds.end(), std::to_string(high)) == fds.end() && !fds.empty() ? 0
                                                                                                         : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the descriptor leaked; 2: no start; 3, 4: no filter";
}

TEST(ChildProcess, WaitForGivesUpAndKillEnds)
{
    ChildProcess child({.argv = {"/bin/sleep", "30"}});
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_TRUE(child.is_alive());
    child.terminate();
    // The limit is well under the 30 seconds of sleep, so a natural end cannot pass for the
    // termination.
    EXPECT_EQ(child.wait_for(std::chrono::seconds(10)), -1);
}

TEST(ChildProcess, WorkingFolderAndOutputFile)
{
    const fs::path dir = fs::temp_directory_path() / ("tw-child-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "out.txt";
    EXPECT_EQ(
        run_child({.argv = {"/bin/sh", "-c", "pwd; echo oops >&2"}, .output_file = out, .working_dir = dir}),
        0);
    std::ifstream file(out);
    std::string first, second;
    std::getline(file, first);
    std::getline(file, second);
    // The temporary folder may be reached through a symbolic link, so the resolved path is
    // compared.
    EXPECT_EQ(fs::path(first), fs::canonical(dir));
    EXPECT_EQ(second, "oops");
    fs::remove_all(dir);
}

TEST(ChildProcess, BoundChildDiesWithItsStarterDetachedOneOutlivesIt)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    if (starter == 0) {
        // The starter leaves without any clean-up, as a killed launcher would.
        ChildProcess bound({.argv = {"/bin/sleep", "60"}});
        ChildProcess detached({.argv = {"/bin/sleep", "60"}, .lifetime = ChildLifetime::detached});
        const long pids[2] = {bound.pid(), detached.pid()};
        [[maybe_unused]] auto n = ::write(report[1], pids, sizeof(pids));
        ::_exit(0);
    }
    ::close(report[1]);
    long pids[2] = {0, 0};
    // With the write end closed here, a starter that dies early gives a short read instead of a
    // hang.
    ASSERT_EQ(::read(report[0], pids, sizeof(pids)), static_cast<ssize_t>(sizeof(pids)));
    ::close(report[0]);
    ::waitpid(starter, nullptr, 0);
    EXPECT_TRUE(ends_within(pids[0], std::chrono::seconds(10)));
    // Checked after the bound child has ended, so the starter's death has already had its effect.
    EXPECT_FALSE(gone(pids[1]));
    ::kill(static_cast<pid_t>(pids[1]), SIGKILL);
}

} // namespace
} // namespace tw::platform
