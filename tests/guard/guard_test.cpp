// The guard between real processes: a launcher stand-in holding the real guard around a window of the
// launcher's title and class, the real launcher as the second start, on an Xvfb display of the test's
// own with a window manager (and a tray) as a desktop has them. What the X server says is read with
// the standard X tools.
#include "base/launcher_window.h"
#include "core/config/config.h"
#include "core/records/record_file.h"
#include "guard/desktop.h"
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

namespace {

const std::string LAUNCHER_CLASS(LAUNCHER_WINDOW_CLASS);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool in(const std::vector<Window>& windows, Window window)
{
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// A start that must find the running launcher: the real launcher, run to its end.
void expect_second_start_yields(const XDisplay& display, const ScratchDir& temp,
                                const std::string& shown_line)
{
    const auto before = display.windows_of_class(LAUNCHER_CLASS);
    LauncherFolder second(TW_LAUNCHER_EXE);
    auto env = launcher_env(display, temp.path());
    const auto result = run_process({"/usr/bin/env", "-u", "QT_QPA_PLATFORM", "DISPLAY=" + env["DISPLAY"],
                                     "TMPDIR=" + env["TMPDIR"], second.exe().string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string log = second.log();
    EXPECT_TRUE(contains(log, "[CRITICAL]\tLauncher is already running\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO]\t" + shown_line + "\n")) << log;
    EXPECT_FALSE(contains(log, "\trun_launcher\n")) << log;
    EXPECT_EQ(display.windows_of_class(LAUNCHER_CLASS), before) << "the second start made a window";
}

struct ForwardCase
{
    const char* name;
    bool window_manager;
    bool minimise; // else another program's window is put in front
};

void PrintTo(const ForwardCase& c, std::ostream* out)
{
    *out << c.name;
}

class BroughtForward : public testing::TestWithParam<ForwardCase>
{};

} // namespace

TEST_P(BroughtForward, SecondStartRaisesTheRunningLaunchersWindowAndEnds)
{
    const auto& param = GetParam();
    XDisplay display({.window_manager = param.window_manager});
    ScratchDir temp;
    LauncherFolder first_folder(TW_GUARD_WINDOW);
    Running first({first_folder.exe().string()}, launcher_env(display, temp.path()));
    const auto ready = first.wait_line("ready ");
    ASSERT_TRUE(ready) << first_folder.log();
    const Window window = std::stoul(*ready);
    ASSERT_TRUE(eventually([&] { return display.map_state(window) == "IsViewable"; }));

    std::unique_ptr<Running> decoy;
    if (param.minimise) {
        display.tool({"xdotool", "windowminimize", std::to_string(window)});
        ASSERT_TRUE(eventually([&] { return display.map_state(window) == "IsUnMapped"; }));
    } else {
        decoy = std::make_unique<Running>(std::vector<std::string>{TW_GUARD_WINDOW, "--decoy"},
                                          std::map<std::string, std::string>{{"DISPLAY", display.name()}});
        const auto decoy_ready = decoy->wait_line("ready ");
        ASSERT_TRUE(decoy_ready);
        const Window other = std::stoul(*decoy_ready);
        if (!param.window_manager)
            display.tool({"xdotool", "windowfocus", std::to_string(other)});
        ASSERT_TRUE(eventually([&] {
            return param.window_manager ? display.active_window() == other : display.input_focus() == other;
        }));
    }

    expect_second_start_yields(display, temp, "IsWindowVisible");
    EXPECT_TRUE(eventually([&] { return display.map_state(window) == "IsViewable"; }));
    if (param.window_manager) {
        EXPECT_TRUE(eventually([&] { return display.active_window() == window; }));
    } else {
        EXPECT_TRUE(eventually([&] { return display.input_focus() == window; }));
    }
    EXPECT_EQ(recorded_pid(temp.path()), first.pid());
}

INSTANTIATE_TEST_SUITE_P(Guard, BroughtForward,
                         testing::Values(ForwardCase{"covered", true, false},
                                         ForwardCase{"minimised", true, true},
                                         ForwardCase{"without_window_manager", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Guard, SecondStartBringsTheLauncherBackFromTheTray)
{
    XDisplay display({.window_manager = true, .tray = true});
    ScratchDir temp;
    LauncherFolder first_folder(TW_GUARD_WINDOW);
    Running first({first_folder.exe().string(), "--tray"}, launcher_env(display, temp.path()));
    const auto ready = first.wait_line("ready ");
    ASSERT_TRUE(ready) << first_folder.log();
    const Window window = std::stoul(*ready);
    ASSERT_TRUE(eventually([&] { return in(display.client_list(), window); }));

    // Hidden to the tray a Qt window is withdrawn: unmapped, and gone from the window manager's list.
    first.send("hide");
    ASSERT_TRUE(eventually([&] { return !in(display.client_list(), window); }));
    ASSERT_EQ(display.map_state(window), "IsUnMapped");

    expect_second_start_yields(display, temp, "not IsWindowVisible");
    EXPECT_TRUE(first.wait_line("restored"));
    EXPECT_TRUE(eventually([&] { return display.map_state(window) == "IsViewable"; }));
    EXPECT_TRUE(eventually([&] { return display.active_window() == window; }));
}

// Launchers that need no desktop run on the offscreen platform.
namespace {

std::map<std::string, std::string> offscreen_env(const ScratchDir& temp)
{
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"TMPDIR", temp.path().string()}};
}

} // namespace

TEST(Guard, RestartedLauncherRunsBesideTheRunningOneAndKeepsThePidFile)
{
    ScratchDir temp;
    LauncherFolder old_folder(TW_GUARD_WINDOW);
    LauncherFolder new_folder(TW_GUARD_WINDOW);
    Running old_launcher({old_folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(old_launcher.wait_line("ready ")) << old_folder.log();
    EXPECT_TRUE(contains(old_folder.log(),
                         "[WARNING]\tInvalid pidfile_path: " + (temp / "Tarnwick_Launcher.pid").string()));
    EXPECT_EQ(recorded_pid(temp.path()), old_launcher.pid());

    Running new_launcher({new_folder.exe().string(), "--restarted"}, offscreen_env(temp));
    ASSERT_TRUE(new_launcher.wait_line("ready ")) << new_folder.log();
    EXPECT_EQ(recorded_pid(temp.path()), new_launcher.pid());

    old_launcher.send("quit");
    EXPECT_EQ(old_launcher.wait_exit(), 0);
    EXPECT_TRUE(contains(old_folder.log(), "[INFO]\tpidfile kept: ")) << old_folder.log();
    EXPECT_EQ(recorded_pid(temp.path()), new_launcher.pid());

    new_launcher.send("quit");
    EXPECT_EQ(new_launcher.wait_exit(), 0);
    EXPECT_TRUE(contains(new_folder.log(), "[INFO]\tpidfile removed: ")) << new_folder.log();
    EXPECT_FALSE(fs::exists(temp / "Tarnwick_Launcher.pid"));
}

// A launcher restarted from the settings window while its predecessor still finishes a step: the new
// one waits for the old one's end before it touches the game's root folder.
TEST(Guard, RestartedLauncherWaitsForItsPredecessorToEnd)
{
    ScratchDir temp;
    LauncherFolder old_folder(TW_GUARD_WINDOW);
    LauncherFolder new_folder(TW_LAUNCHER_EXE);
    Running old_launcher({old_folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(old_launcher.wait_line("ready ")) << old_folder.log();
    old_launcher.send("restart " + new_folder.exe().string());
    ASSERT_TRUE(old_launcher.wait_line("restarted"));

    const std::string waiting = "\twait_for_parent_launcher: " + std::to_string(old_launcher.pid()) + "\n";
    ASSERT_TRUE(eventually([&] { return contains(new_folder.log(), waiting); })) << new_folder.log();
    // While the predecessor lives, the new launcher does nothing in the root: not even the parked copy's
    // removal, its first step there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(contains(new_folder.log(), "\tremove_old_launcher\n")) << new_folder.log();

    old_launcher.send("quit");
    EXPECT_EQ(old_launcher.wait_exit(), 0);
    const std::string ended = "\tparent launcher ended: " + std::to_string(old_launcher.pid()) + "\n";
    ASSERT_TRUE(eventually([&] { return contains(new_folder.log(), "\trun_launcher\n"); }))
        << new_folder.log();
    const std::string log = new_folder.log();
    ASSERT_NE(log.find(ended), std::string::npos) << log;
    EXPECT_LT(log.find(ended), log.find("\tremove_old_launcher\n")) << log;
    // Without its pictures (this folder holds only the executable) the new launcher ends by itself.
    EXPECT_TRUE(eventually([&] { return contains(new_folder.log(), "pidfile removed: "); }))
        << new_folder.log();
}

TEST(Guard, StoppedLaunchersChildrenAreEndedAndTheNewLauncherStarts)
{
    ScratchDir temp;
    LauncherFolder stopped_folder(TW_GUARD_WINDOW);
    LauncherFolder new_folder(TW_GUARD_WINDOW);
    Running stopped({stopped_folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(stopped.wait_line("ready ")) << stopped_folder.log();
    stopped.send("children");
    const auto children = stopped.wait_line("children ");
    ASSERT_TRUE(children);
    const long polite = std::stol(*children);
    const long stubborn = std::stol(children->substr(children->find(' ') + 1));
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped.pid()), SIGSTOP), 0);

    Running next({new_folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(next.wait_line("ready ")) << new_folder.log();
    const std::string log = new_folder.log();
    EXPECT_TRUE(contains(log, "\tProcess pid: " + std::to_string(stopped.pid()) +
                                  ", name: Tarnwick Launcher, status: stopped\n"))
        << log;
    EXPECT_TRUE(contains(log, "\tprocess " + std::to_string(polite) + " terminated with exit code -15\n"))
        << log;
    // The one that ignores the request is killed after the grace, without a line of its own.
    EXPECT_FALSE(contains(log, "\tprocess " + std::to_string(stubborn) + " terminated")) << log;
    for (const long child : {polite, stubborn}) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text;
        std::getline(stat, text);
        EXPECT_TRUE(text.empty() || contains(text, ") Z ")) << text; // its stopped parent cannot collect it
    }
    EXPECT_EQ(::kill(static_cast<pid_t>(stopped.pid()), 0), 0) << "the stopped launcher itself is left alone";
    EXPECT_EQ(recorded_pid(temp.path()), next.pid());
}

namespace {

struct StaleCase
{
    const char* name;
    bool alive; // the recorded process still runs (another program), else it has ended
};

void PrintTo(const StaleCase& c, std::ostream* out)
{
    *out << c.name;
}

class StalePidFile : public testing::TestWithParam<StaleCase>
{};

} // namespace

TEST_P(StalePidFile, LauncherStartsAndRewritesTheFile)
{
    ScratchDir temp;
    platform::ChildProcess other({.argv = {platform::find_program("sleep").string(), "1000"}});
    const long recorded = other.pid();
    if (!GetParam().alive) {
        other.kill();
        other.wait();
    }
    ASSERT_TRUE(common::encrypt(temp / "Tarnwick_Launcher.pid", common::RecordValue(recorded)));

    LauncherFolder folder(TW_GUARD_WINDOW);
    Running launcher({folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(launcher.wait_line("ready ")) << folder.log();
    EXPECT_EQ(recorded_pid(temp.path()), launcher.pid());
    const std::string log = folder.log();
    EXPECT_EQ(
        contains(log, "\tProcess pid: " + std::to_string(recorded) + ", name: sleep, status: running\n"),
        GetParam().alive)
        << log;
    if (GetParam().alive) {
        EXPECT_TRUE(other.is_alive()) << "another program is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Guard, StalePidFile,
                         testing::Values(StaleCase{"ended_process", false},
                                         StaleCase{"another_program", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock, not the pid file, says a launcher lives: a launcher whose pid file is gone (deleted, not
// yet written, or replaced by a stale one) still keeps a second start from running.
TEST(Guard, LauncherWithoutItsPidFileStillKeepsASecondStartOut)
{
    ScratchDir temp;
    LauncherFolder first_folder(TW_GUARD_WINDOW);
    LauncherFolder second_folder(TW_GUARD_WINDOW);
    Running first({first_folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(first.wait_line("ready ")) << first_folder.log();
    ASSERT_TRUE(fs::remove(temp / "Tarnwick_Launcher.pid"));

    Running second({second_folder.exe().string()}, offscreen_env(temp));
    EXPECT_EQ(second.wait_exit(), 0);
    const std::string log = second_folder.log();
    EXPECT_TRUE(contains(log, "[CRITICAL]\tLauncher is already running\n")) << log;
    EXPECT_FALSE(contains(log, "\trun_launcher\n")) << log;

    // Gone with its process, the lock lets the next start run.
    first.send("quit");
    EXPECT_EQ(first.wait_exit(), 0);
    LauncherFolder third_folder(TW_GUARD_WINDOW);
    Running third({third_folder.exe().string()}, offscreen_env(temp));
    EXPECT_TRUE(third.wait_line("ready ")) << third_folder.log();
    third.send("quit");
    EXPECT_EQ(third.wait_exit(), 0);
}

// Another user's program under the launcher's name, named by the pid file, is not this user's launcher.
TEST(Guard, AnotherUsersLauncherDoesNotStopThisUsersStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    ScratchDir temp;
    ScratchDir other_dir;
    fs::permissions(other_dir.path(), fs::perms(0755));
    const fs::path impostor = other_dir / std::string(config::LAUNCHER_NAME);
    fs::copy_file(platform::find_program("sleep"), impostor);
    platform::ChildProcess other({.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", impostor.string(), "1000"}});
    ASSERT_TRUE(eventually([&] { return platform::process_name(other.pid()) == "Tarnwick Launcher"; }));
    ASSERT_TRUE(common::encrypt(temp / "Tarnwick_Launcher.pid", common::RecordValue(other.pid())));

    LauncherFolder folder(TW_GUARD_WINDOW);
    Running launcher({folder.exe().string()}, offscreen_env(temp));
    ASSERT_TRUE(launcher.wait_line("ready ")) << folder.log();
    const std::string log = folder.log();
    EXPECT_TRUE(contains(log, "\tProcess pid: " + std::to_string(other.pid()) + ", name: Tarnwick Launcher"))
        << log;
    EXPECT_FALSE(contains(log, "Launcher is already running")) << log;
    EXPECT_TRUE(other.is_alive()) << "another user's program is left alone";
    launcher.send("quit");
    EXPECT_EQ(launcher.wait_exit(), 0);
}
