// The request rules of the workflow thread and the wait-cursor wrapper, with no server behind them.
#include "workflow/workflow_harness.h"

#include "core/workflow/wait_cursor.h"
#include "downloads/download_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tw::test {
namespace {

using locale::STATE;

// A request of the current state or of no value changes nothing; of two requests between two polls
// only the later one gets a turn.
TEST(StateRulesTest, OnlyTheLastNewRequestGetsATurn)
{
    WorkflowHarness harness(HarnessOptions{});
    // The requests are made on the workflow thread inside its turn, so all of them are in before it
    // looks again; from the window's thread they would race with its wake-up.
    QObject::connect(
        &harness.thread(), &threads::MainThread::change_signal, &harness.thread(),
        [&](STATE state, const QString&) {
            if (state != STATE::CHECK_SERVER_ACCESS_BY_KEY)
                return;
            harness.thread().set_state(STATE::CHECK_SERVER_ACCESS_BY_KEY);
            harness.thread().set_state(std::nullopt);
            harness.thread().set_state(STATE::ASK_UPDATE_GAME);
            harness.thread().set_state(STATE::ASK_DOWNLOAD_LAUNCHER);
        },
        Qt::DirectConnection);
    harness.window.on_change_hook = [&](STATE state) {
        if (state != STATE::CHECK_SERVER_ACCESS_BY_KEY)
            harness.thread().running = false;
        return true;
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished(30));

    const std::vector<STATE> expected = {STATE::CHECK_SERVER_ACCESS_BY_KEY, STATE::ASK_DOWNLOAD_LAUNCHER,
                                         STATE::UNDEFINED};
    EXPECT_EQ(harness.window.states, expected);
    const std::string log = harness.log_text();
    EXPECT_NE(
        log.find("main_thread state is already set: CHECK_SERVER_ACCESS_BY_KEY, CHECK_SERVER_ACCESS_BY_KEY"),
        std::string::npos);
    EXPECT_NE(log.find("[CRITICAL]\tInvalid new_state: None"), std::string::npos);
    // Every turn and the end announce themselves twice: the change, then a show without progress.
    ASSERT_EQ(harness.window.shows.size(), 3u);
    for (const auto& show : harness.window.shows)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(show.progress_1));
}

TEST(WaitCursorTest, RestoresTheCursorAndSwallowsAFailure)
{
    LogCapture capture({"scripts.threads"});
    std::vector<std::string> calls;
    const threads::CursorHooks hooks{[&] { calls.push_back("wait"); }, [&] { calls.push_back("restore"); }};

    const auto failed =
        threads::wait_cursor<int>([]() -> int { throw std::runtime_error("disk gone"); }, hooks);
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(capture.count("Failed wait_cursor: disk gone"), 1);

    const auto done = threads::wait_cursor<int>([] { return 7; }, hooks);
    EXPECT_EQ(done, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"wait", "restore", "wait", "restore"}));
}

} // namespace
} // namespace tw::test
