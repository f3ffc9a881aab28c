// The start-up guards of the self-update on the real launcher: the name guard and the removal of the
// parked copy, started in scratch game folders under various names.
#include "self_update/self_update_support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

TEST(NameGuard, LauncherUnderAnotherNameReplacesWhatBearsTheProperName)
{
    GameFolder folder;
    const std::string build = read_file(folder.install(TW_LAUNCHER_EXE, "Tarnwick Launcher (2)"));
    write_file(folder / launcher_filename(), "a stale build");
    const auto result = folder.run("Tarnwick Launcher (2)", {});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(folder / launcher_filename()), build);
    EXPECT_FALSE(fs::exists(folder / "Tarnwick Launcher (2)"));
    EXPECT_NE(read_file(folder / "launcher.log").find("\tLauncher restored\n"), std::string::npos);
}

TEST(NameGuard, ProperNameThatCannotBeTakenEndsTheStart)
{
    GameFolder folder;
    folder.install(TW_LAUNCHER_EXE, "Tarnwick Launcher (2)");
    fs::create_directories(folder / launcher_filename() / "in use");
    const auto result = folder.run("Tarnwick Launcher (2)", {});
    EXPECT_EQ(result.exit_status, 0) << result.err; // the loop's -1 only decides about the error report
    EXPECT_TRUE(fs::exists(folder / "Tarnwick Launcher (2)"));
    const std::string log = read_file(folder / "launcher.log");
    EXPECT_NE(log.find("[CRITICAL]\tFailed restore launcher\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[CRITICAL]\tInvalid launcher name: Tarnwick Launcher (2)\n"), std::string::npos)
        << log;
}

TEST(NameGuard, LauncherStartedFromTheParkedCopyKeepsItsFileAndTakesTheProperName)
{
    // What is left after a swap whose restore failed: only the parked copy.
    GameFolder folder;
    const std::string build = read_file(folder.install(TW_LAUNCHER_EXE, parked_filename()));
    const auto result = folder.run(parked_filename(), {});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(folder / launcher_filename()), build);
    EXPECT_FALSE(fs::exists(folder / parked_filename()));
    const std::string log = read_file(folder / "launcher.log");
    EXPECT_NE(log.find("\tLauncher restored\n"), std::string::npos) << log;
}

TEST(NameGuard, ParkedCopyOfAnEarlierUpdateIsRemovedAtStart)
{
    GameFolder folder;
    folder.install(TW_LAUNCHER_EXE, launcher_filename());
    write_file(folder / parked_filename(), "the build before the update");
    const auto result = folder.run(launcher_filename(), {"--remove-old", "--restarted"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(fs::exists(folder / parked_filename()));
    EXPECT_TRUE(fs::exists(folder / launcher_filename()));
}
