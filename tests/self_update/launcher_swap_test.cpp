// The swap of the launcher executable, the restart and the one-step rename: a stand-in launcher in a
// scratch game folder for the swap, the calls themselves for the restart and the rename.
#include "base/utf8_path.h"
#include "core/logging/log.h"
#include "core/startup/update_launcher_utils.h"
#include "self_update/self_update_support.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

namespace {

class LauncherSwapTest : public ::testing::Test
{
protected:
    LauncherSwapTest()
    {
        m_old_build = read_file(m_folder.install(TW_SELF_UPDATE_PROBE, launcher_filename()));
        fs::create_directories(m_folder / "temp");
    }

    std::string swap(const std::string& command, const std::string& name = launcher_filename())
    {
        const auto result = m_folder.run(name, {command});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        const auto answers = lines_with(result.out, "updated: ");
        return answers.size() == 1 ? answers.front() : result.out;
    }

    std::string log() const { return read_file(m_folder / "launcher.log"); }

    GameFolder m_folder;
    std::string m_old_build;
    const std::string m_new_build = read_file(TW_ARGS_RECORDER);
};

// Logging of this test process into a scratch file, for the calls made here.
class LoggedCalls : public ::testing::Test
{
protected:
    LoggedCalls() { logging::setup({m_dir / "launcher.log"}); }
    ~LoggedCalls() override { logging::shutdown(); }
    std::string log() const { return read_file(m_dir / "launcher.log"); }

    ScratchDir m_dir;
};

} // namespace

TEST_F(LauncherSwapTest, SwapWithoutStartLeavesTheNewBuildRunnableInPlace)
{
    // The new build arrives without execute bits, as a download does.
    write_file(m_folder / "temp" / "update.exe", m_new_build);
    fs::permissions(m_folder / "temp" / "update.exe", fs::perms(0644));
    EXPECT_EQ(swap("swap-no-start"), "True");
    EXPECT_EQ(read_file(m_folder / launcher_filename()), m_new_build);
    EXPECT_TRUE(is_executable(m_folder / launcher_filename()));
    EXPECT_EQ(read_file(m_folder / parked_filename()), m_old_build);
    EXPECT_FALSE(fs::exists(m_folder / "temp" / "update.exe"));
    // The new build runs from its place.
    const auto started = m_folder.run(launcher_filename(), {"--restarted"});
    EXPECT_EQ(started.exit_status, 0);
    EXPECT_EQ(wait_for_recorded(m_folder.recorded_path()).at(1), "arg=--restarted");
}

TEST_F(LauncherSwapTest, FailedSecondMoveRestoresTheOldLauncher)
{
    // The downloads folder on another volume: the old launcher can be parked, but the new build cannot
    // be renamed into place.
    ScratchDir other_volume_parent;
    const fs::path other_volume = fs::path("/dev/shm") / other_volume_parent.path().filename();
    fs::create_directories(other_volume);
    struct stat root_status
    {
    }, other_status{};
    ::stat(m_folder.path().c_str(), &root_status);
    ::stat(other_volume.c_str(), &other_status);
    ASSERT_NE(root_status.st_dev, other_status.st_dev) << "needs /dev/shm on another file system than /tmp";
    fs::remove(m_folder / "temp");
    fs::create_directory_symlink(other_volume, m_folder / "temp");
    write_file(other_volume / "update.exe", m_new_build);

    EXPECT_EQ(swap("swap"), "False");
    EXPECT_EQ(read_file(m_folder / launcher_filename()), m_old_build);
    EXPECT_FALSE(fs::exists(m_folder / parked_filename()));
    // Each download has a name of its own: the build of a failed swap would only be left to pile up.
    EXPECT_FALSE(fs::exists(other_volume / "update.exe"));
    const std::string text = log();
    EXPECT_NE(text.find("[CRITICAL]\tFailed replace_launcher: "), std::string::npos) << text;
    EXPECT_NE(text.find("[CRITICAL]\tFailed update. Old launcher restored\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(m_folder.recorded_path()));
    fs::remove_all(other_volume);
}

TEST_F(LauncherSwapTest, SwapThatCannotBeginChangesNothing)
{
    struct Case
    {
        const char* name;
        bool update_present;
        std::string runs_as; // the stand-in's own name; the proper name may be absent
        std::string log_line;
    };
    const std::vector<Case> cases{
        {"no downloaded build", false, launcher_filename(), "\tis_updated_launcher\n"},
        {"no launcher at the proper name", true, "Tarnwick Launcher (1)",
         "[CRITICAL]\tFailed replace old launcher\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder folder;
        folder.install(TW_SELF_UPDATE_PROBE, c.runs_as);
        fs::create_directories(folder / "temp");
        if (c.update_present)
            write_file(folder / "temp" / "update.exe", m_new_build);
        const auto result = folder.run(c.runs_as, {"swap"});
        EXPECT_EQ(lines_with(result.out, "updated: "), std::vector<std::string>{"False"}) << result.out;
        EXPECT_NE(read_file(folder / "launcher.log").find(c.log_line), std::string::npos);
        EXPECT_FALSE(fs::exists(folder / parked_filename()));
        EXPECT_FALSE(fs::exists(folder / "temp" / "update.exe"));
        EXPECT_EQ(read_file(folder / c.runs_as), m_old_build);
    }
}

TEST_F(LoggedCalls, RestartPassesEveryArgumentUntouchedThenTheRestartKey)
{
    const fs::path recorded = m_dir / "recorded.txt";
    ::setenv("TW_RECORD_ARGS", recorded.c_str(), 1);
    // Texts a shell would split, expand or redirect arrive as they are.
    const std::vector<std::string> extra{"two words", "it's", "$HOME", "a;b>c", ""};
    std::vector<std::string> args{TW_ARGS_RECORDER};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(update_launcher_utils::restart_launcher(args), std::optional<bool>(true));
    ::unsetenv("TW_RECORD_ARGS");

    std::vector<std::string> expected{std::string("arg=") + TW_ARGS_RECORDER};
    for (const auto& arg : extra)
        expected.push_back("arg=" + arg);
    expected.push_back("arg=--restarted");
    expected.push_back("cwd=" + fs::current_path().string());
    EXPECT_EQ(wait_for_recorded(recorded), expected);
}

// The launcher's path and arguments cross as UTF-8 text: a root under a Cyrillic folder starts the
// launcher that lies there.
TEST_F(LoggedCalls, RestartFromACyrillicRootStartsTheLauncherThere)
{
    const fs::path root = m_dir / path_from_utf8("Игры") / path_from_utf8("Тарнвик");
    fs::create_directories(root);
    const fs::path launcher = root / "Tarnwick Launcher";
    fs::copy_file(TW_ARGS_RECORDER, launcher);
    fs::permissions(launcher, fs::perms(0755));
    const fs::path recorded = m_dir / "recorded.txt";
    ::setenv("TW_RECORD_ARGS", recorded.c_str(), 1);
    EXPECT_EQ(update_launcher_utils::restart_launcher({utf8_from_path(launcher), "--remove-old"}),
              std::optional<bool>(true));
    ::unsetenv("TW_RECORD_ARGS");
    const auto lines = wait_for_recorded(recorded);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "arg=" + utf8_from_path(launcher));
    EXPECT_EQ(lines[1], "arg=--remove-old");
    EXPECT_EQ(lines[2], "arg=--restarted");
}

TEST_F(LoggedCalls, RestartRefusals)
{
    const fs::path not_runnable = m_dir / "not_runnable";
    write_file(not_runnable, "#!/bin/sh\n");
    fs::permissions(not_runnable, fs::perms(0644));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string log_line;
    };
    const std::vector<Case> cases{
        {"no arguments", {}, "[ERROR]\tInvalid args: []\n"},
        {"missing program",
         {(m_dir / "absent").string(), "x"},
         "[WARNING]\tInvalid launcher_path: " + (m_dir / "absent").string() + "\n"},
        {"a folder",
         {m_dir.path().string()},
         "[WARNING]\tInvalid launcher_path: " + m_dir.path().string() + "\n"},
        {"not runnable", {not_runnable.string()}, "[ERROR]\tFailed subprocess open: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_launcher_utils::restart_launcher(c.args), std::nullopt);
        EXPECT_NE(log().find(c.log_line), std::string::npos) << log();
    }
}

TEST_F(LoggedCalls, ReplaceIsOneRenameOverTheTarget)
{
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "dst";
    write_file(src, "new");
    write_file(dst, "old");
    EXPECT_EQ(update_launcher_utils::replace_launcher(src, dst), std::optional<bool>(true));
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_FALSE(fs::exists(src));
    EXPECT_NE(
        log().find("\treplace_launcher. src_path: " + src.string() + ", dst_path: " + dst.string() + "\n"),
        std::string::npos);

    // A missing source, and a target that is a folder in use: nothing moves.
    write_file(src, "new");
    fs::create_directories(m_dir / "busy");
    write_file(m_dir / "busy" / "file", "x");
    EXPECT_EQ(update_launcher_utils::replace_launcher(m_dir / "absent", dst), std::nullopt);
    EXPECT_EQ(update_launcher_utils::replace_launcher(src, m_dir / "busy"), std::nullopt);
    EXPECT_EQ(read_file(src), "new");
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_EQ(count(log(), "[CRITICAL]\tFailed replace_launcher: "), 2u);
}
