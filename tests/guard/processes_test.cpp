// Process operations on real processes: names longer than the kernel's task name, the states a guard
// tells apart, direct children, and ending a set of processes with a grace.
#include "base/errors.h"
#include "platform/child_process.h"
#include "platform/process_start.h"
#include "platform/processes.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::platform;

namespace {

std::string sleep_path()
{
    return find_program("sleep").string();
}

// Polls every 20 ms for up to 20 s. The condition is evaluated once more for the result, so it
// runs at least twice and must still hold on the second call: it should describe a lasting state,
// not a passing one.
template <typename Condition> bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

} // namespace

TEST(Processes, NameIsTheWholeExecutableFileName)
{
    test::ScratchDir dir;
    // At 34 characters this is well past the 15 that Linux keeps in a task name, so a name taken
    // from there would come back cut.
    const fs::path program = dir / "Tarnwick Launcher with a long name";
    fs::copy_file(sleep_path(), program);
    ChildProcess child({.argv = {program.string(), "1000"}});
    EXPECT_EQ(process_name(child.pid()), "Tarnwick Launcher with a long name");
    // Still so once the file is gone, as after a self-update's swap.
    fs::remove(program);
    // Linux marks the executable link of such a process with " (deleted)"; that mark must not
    // become part of the name.
    EXPECT_EQ(process_name(child.pid()), "Tarnwick Launcher with a long name");
}

TEST(Processes, StatusTellsARunningProcessFromAStoppedOrEndedOne)
{
    ChildProcess child({.argv = {sleep_path(), "1000"}});
    EXPECT_TRUE(
        eventually([&] { return process_status(child.pid()) == "running"; })); // asleep, as an idle GUI

    ::kill(static_cast<pid_t>(child.pid()), SIGSTOP);
    // Signals take effect some time after kill returns, so each change of state is polled for.
    EXPECT_TRUE(eventually([&] { return process_status(child.pid()) == "stopped"; }));
    ::kill(static_cast<pid_t>(child.pid()), SIGCONT);
    EXPECT_TRUE(eventually([&] { return process_status(child.pid()) == "running"; }));

    child.kill();
    // A killed child stays a zombie until its parent collects it. Until wait() below, the id is
    // still taken and the process counts as existing.
    EXPECT_TRUE(eventually([&] { return process_status(child.pid()) == "zombie"; }));
    EXPECT_TRUE(process_exists(child.pid()));
    const long pid = child.pid();
    child.wait();
    EXPECT_FALSE(process_exists(pid));
    // With the process collected, asking for its name or status is an error and not an empty
    // answer.
    EXPECT_THROW(process_name(pid), OsError);
    EXPECT_THROW(process_status(pid), OsError);
}

TEST(Processes, IdsThatNameNoProcess)
{
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so neither
    // names one process. The last id does not fit in 32 bits: cut to that width, 1 << 40 would
    // become 0.
    for (const ProcessId pid : {ProcessId{0}, ProcessId{-1}, ProcessId{1} << 40})
        EXPECT_FALSE(process_exists(pid)) << pid;
    EXPECT_TRUE(process_exists(current_process_id()));
}

TEST(Processes, ChildrenAreTheDirectOnes)
{
    // The closing wait keeps the shell alive as the parent of both sleeps.
    ChildProcess shell({.argv = {"/bin/sh", "-c", "sleep 1000 & sleep 1000 & wait"}, .quiet = true});
    std::vector<ProcessId> children;
    // A forked child carries the shell's name until its exec: wait for the state, not the moment.
    ASSERT_TRUE(eventually([&] {
        children = process_children(shell.pid());
        return children.size() == 2 && std::all_of(children.begin(), children.end(), [](ProcessId child) {
                   return process_name(child) == "sleep";
               });
    })) << "the shell's children never became two sleeps";
    // The shell must be in this process's list and the two sleeps must not, which shows that the
    // search stops at one level.
    const auto ours = process_children(current_process_id());
    EXPECT_NE(std::find(ours.begin(), ours.end(), shell.pid()), ours.end());
    for (const auto child : children) {
        EXPECT_EQ(std::find(ours.begin(), ours.end(), child), ours.end()) << "a grandchild is no child";
        kill_process(child); // the shell's end would leave them running
    }
}

TEST(Processes, WaitReportsEachEndedProcessAndReturnsThoseStillAlive)
{
    ChildProcess polite({.argv = {sleep_path(), "1000"}});
    // An ignored signal stays ignored across exec, so the sleep that replaces the shell, under the
    // same process id, ignores TERM too. Seeing the name "sleep" therefore proves that the trap
    // came first.
    ChildProcess stubborn({.argv = {"/bin/sh", "-c", "trap '' TERM; exec sleep 1000"}});
    ASSERT_TRUE(eventually([&] { return process_name(stubborn.pid()) == "sleep"; })); // the trap is set
    const std::vector<ProcessId> pids = {polite.pid(), stubborn.pid()};
    for (const auto pid : pids)
        EXPECT_TRUE(terminate_process(pid));

    std::map<ProcessId, std::optional<int>> ended;
    // The 500 ms must be enough for the polite child to end, while the stubborn one is still there
    // when they run out.
    auto result = wait_processes(pids, std::chrono::milliseconds(500),
                                 [&](ProcessId pid, std::optional<int> code) { ended[pid] = code; });
    EXPECT_EQ(result.gone, std::vector<ProcessId>{polite.pid()});
    EXPECT_EQ(result.alive, std::vector<ProcessId>{stubborn.pid()});
    // Death by a signal is reported as the negative signal number, -15 for SIGTERM. The single
    // entry also shows that the callback was not called for the process still alive.
    EXPECT_EQ(ended, (std::map<ProcessId, std::optional<int>>{{polite.pid(), -SIGTERM}}));

    EXPECT_TRUE(kill_process(stubborn.pid()));
    // The survivors of the first round are the input of the second, and an empty callback is
    // accepted.
    result = wait_processes(result.alive, std::chrono::seconds(20), {});
    EXPECT_TRUE(result.alive.empty());
    polite.wait();
    EXPECT_FALSE(terminate_process(polite.pid())) << "a collected process cannot be signalled";
}
