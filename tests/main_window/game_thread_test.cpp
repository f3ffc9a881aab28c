// GameThread against stand-in programs in a scratch game folder: what reaches the setup through the
// shell, and what happens when a part of the game is missing.
#include "core/logging/log.h"
#include "core/workflow/game_thread.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Runs a GameThread on shell scripts that stand in for the anti-cheat setup and the bootstrapper,
// and judges it by the files they write and by the log. SetUp builds the game folder, the scripts
// and the log; run() starts the thread and waits for its end; the tests then read the traces. The
// traces lie outside the game folder, in the scratch folder.
class GameThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Blanks, quotes and shell syntax in the path must reach the programs unchanged.
        m_launch.game_client_dir = m_scratch / "Game's $(touch pwned) ; \"x64\" 100%";
        m_launch.anticheat_dir = m_launch.game_client_dir / "EasyAntiCheat";
        m_launch.anticheat_setup = m_launch.anticheat_dir / "EasyAntiCheat_EOS_Setup.exe";
        m_launch.bootstrapper = m_launch.game_client_dir / "start_protected_game.exe";
        m_launch.product_id = "0123456789abcdef0123456789abcdef";
        fs::create_directories(m_launch.anticheat_dir);
        // printf repeats its format for each argument, so setup.txt holds the script's path, its
        // arguments and its working folder, one per line. An argument split by the shell would
        // show up as an extra line.
        write_script(m_launch.anticheat_setup, "printf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > \"" +
                                                   (m_scratch / "setup.txt").string() + "\"\nexit 3\n");
        // Written only when the bootstrapper runs, so the file's existence tells whether the game
        // was started.
        write_script(m_launch.bootstrapper, "pwd > \"" + (m_scratch / "game.txt").string() + "\"\n");
        logging::setup({m_scratch / "launcher.log", false});
    }

    void TearDown() override { logging::shutdown(); }

    static void write_script(const fs::path& path, const std::string& body)
    {
        test::write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }

    void run()
    {
        threads::GameThread thread(m_launch);
        thread.start();
        // The limit is 30 s. A failed ASSERT_TRUE leaves run() only, and the calling test goes on.
        ASSERT_TRUE(thread.wait(30000));
    }

    std::string log() const { return test::read_file(m_scratch / "launcher.log"); }

    test::ScratchDir m_scratch;
    threads::GameLaunch m_launch;
};

TEST_F(GameThreadTest, SetupGetsItsArgumentsUnchangedThenTheGameRunsInItsFolder)
{
    run();
    EXPECT_EQ(test::read_file(m_scratch / "setup.txt"), m_launch.anticheat_setup.string() + "\ninstall\n" +
                                                            m_launch.product_id + "\n" +
                                                            m_launch.anticheat_dir.string() + "\n");
    // The setup's exit code 3 does not stop the game.
    EXPECT_EQ(test::read_file(m_scratch / "game.txt"), m_launch.game_client_dir.string() + "\n");
    // A shell that expanded the "$(touch pwned)" in the path would leave this file in its working
    // folder.
    EXPECT_FALSE(fs::exists(m_scratch / "pwned"));
    EXPECT_FALSE(fs::exists(m_launch.game_client_dir / "pwned"));
    EXPECT_NE(log().find("[INFO]\trun_anticheat: " + m_launch.anticheat_setup.string() + "\n"),
              std::string::npos);
    EXPECT_NE(log().find("[INFO]\trun_game: " + m_launch.bootstrapper.string() + "\n"), std::string::npos);
}

TEST_F(GameThreadTest, MissingPartsOfTheGame)
{
    struct Case
    {
        const char* name;
        std::function<void(const threads::GameLaunch&)> remove;
        bool game_runs;
        const char* report; // the tag of the one report sent, or none
    };
    // A missing folder stops the game and is reported, while a missing setup inside an existing
    // folder is passed over without a report.
    const Case cases[] = {
        {"no anti-cheat folder", [](const auto& l) { fs::remove_all(l.anticheat_dir); }, false,
         "FAILED_RUN_ANTICHEAT"},
        {"no setup in its folder", [](const auto& l) { fs::remove(l.anticheat_setup); }, true, nullptr},
        {"no bootstrapper", [](const auto& l) { fs::remove(l.bootstrapper); }, false, "FAILED_RUN_GAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log is closed before its file is removed, and SetUp
        // then restores what the previous case deleted.
        TearDown();
        fs::remove(m_scratch / "launcher.log");
        SetUp();
        // SetUp leaves this trace alone: without the removal, the game run of the second case
        // would count for the third.
        fs::remove(m_scratch / "game.txt");
        // Has to come after SetUp, which would create the removed part again.
        c.remove(m_launch);
        run();
        EXPECT_EQ(fs::exists(m_scratch / "game.txt"), c.game_runs);
        const std::string text = log();
        for (const char* tag : {"FAILED_RUN_ANTICHEAT", "FAILED_RUN_GAME"}) {
            // Sending cannot succeed in this process, but the failure line names the tag and so
            // shows which report was attempted.
            const bool sent = text.find(std::string("Failed send_log: no URL map in this process: ") + tag) !=
                              std::string::npos;
            // The null check comes first because a std::string must not be built from a null
            // report. In the first case this expects true for FAILED_RUN_ANTICHEAT and false for
            // FAILED_RUN_GAME.
            EXPECT_EQ(sent, c.report && std::string(c.report) == tag) << tag << "\n" << text;
        }
    }
}

} // namespace
