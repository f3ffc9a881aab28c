// The workflow thread against a real update server, tracker, seeder and update worker on loopback.
#include "workflow/update_server.h"
#include "workflow/workflow_harness.h"

#include "core/common/zip.h"
#include "core/game_updater/game_updater.h"
#include "downloads/download_test_support.h"
#include "web/fixture/fixture_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ostream>

namespace fs = std::filesystem;

namespace tw::test {
namespace {

using locale::STATE;

Release small_release(unsigned seed)
{
    return {{{"core", random_bytes(3 << 20, seed)}, {"maps", random_bytes(2 << 20, seed + 1)}},
            {{"game/readme.txt", "version " + std::to_string(seed)}}};
}

std::unique_ptr<FixtureServer> statistics_server()
{
    auto server = FixtureServer::http();
    server->set("/save_log", Reply{200, "saved"});
    server->set("/save", Reply{200, "saved"});
    return server;
}

// The report tag as the uploaded log names it.
bool reported(const FixtureServer& statistics, const std::string& tag)
{
    const auto uploads = statistics.requests_for("/save_log");
    return std::any_of(uploads.begin(), uploads.end(), [&](const RecordedRequest& request) {
        return request.body.find("\\n" + tag + "\\nsys_info: ") != std::string::npos;
    });
}

std::size_t count_of(const std::vector<STATE>& states, STATE state)
{
    return static_cast<std::size_t>(std::count(states.begin(), states.end(), state));
}

struct AccessCase
{
    const char* name;
    const char* status_file; // nullptr: the server has no such file
    STATE final_state;
    const char* report;
};

void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccessStatusTest : public ::testing::TestWithParam<AccessCase>
{};

// An unknown status is a failure of the workflow; a missing answer is a state the window resolves,
// and the report leaves before the window hears of it.
TEST_P(AccessStatusTest, EndsInTheStateOfTheAnswer)
{
    const AccessCase& c = GetParam();
    UpdateServer server;
    if (c.status_file)
        server.put("server_access_file.txt", c.status_file);
    auto statistics = statistics_server();
    WorkflowHarness harness({server.base_url(), server.ca_file().string(), statistics->base_url(), {}});
    bool reported_first = false;
    harness.window.on_change_hook = [&](STATE state) {
        if (state == STATE::FAILED_SERVER_ACCESS) {
            reported_first = reported(*statistics, c.report);
            harness.thread().running = false;
            return true;
        }
        return false;
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished(60));

    EXPECT_TRUE(harness.reached(c.final_state));
    EXPECT_TRUE(reported(*statistics, c.report));
    EXPECT_FALSE(harness.reached(STATE::VERIFY_LAUNCHER_VERSION));
    if (c.final_state == STATE::FAILED_SERVER_ACCESS) {
        EXPECT_TRUE(reported_first);
        EXPECT_EQ(harness.window.states.back(), STATE::UNDEFINED);
    } else {
        EXPECT_EQ(harness.window.states.back(), c.final_state);
        EXPECT_NE(harness.log_text().find("Invalid server_access_status: " + std::string(c.status_file)),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AccessStatusTest,
                         ::testing::Values(AccessCase{"closed", "0", STATE::CRITICAL_ERROR, "Exception"},
                                           AccessCase{"unknown", "3", STATE::CRITICAL_ERROR, "Exception"},
                                           AccessCase{"none", nullptr, STATE::FAILED_SERVER_ACCESS,
                                                      "FAILED_SERVER_ACCESS"}),
                         [](const auto& info) { return std::string(info.param.name); });

class WorkflowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.publish(m_release, 1);
        m_server.start();
    }

    HarnessOptions options(threads::MainThreadTimings timings = {}) const
    {
        timings.poll = std::chrono::milliseconds(100);
        return {m_server.base_url(), m_server.ca_file().string(), m_statistics->base_url(), timings};
    }

    void expect_installed(const WorkflowHarness& harness) const
    {
        for (const auto& [pack, bytes] : m_release.packs)
            EXPECT_EQ(md5_hex(read_file(harness.pack_path(pack))), md5_hex(bytes)) << pack;
    }

    Release m_release = small_release(11);
    UpdateServer m_server;
    std::unique_ptr<FixtureServer> m_statistics = statistics_server();
};

// Maintenance: the access check and the pause alternate until the server opens again.
TEST_F(WorkflowTest, MaintenanceAlternatesUntilTheServerOpens)
{
    m_server.put("server_access_file.txt", "1");
    threads::MainThreadTimings timings;
    timings.server_patch = std::chrono::milliseconds(100);
    WorkflowHarness harness(options(timings));
    int pauses = 0;
    harness.window.on_change_hook = [&](STATE state) {
        if (state == STATE::CHECK_SERVER_PATCH && ++pauses == 3)
            m_server.put("server_access_file.txt", "2");
        if (state == STATE::ASK_UPDATE_GAME) {
            harness.thread().running = false;
            return true;
        }
        return false;
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished());

    const std::vector<STATE> expected = {
        STATE::CHECK_SERVER_ACCESS_BY_KEY, STATE::CHECK_SERVER_ACCESS, STATE::CHECK_SERVER_PATCH,
        STATE::CHECK_SERVER_ACCESS,        STATE::CHECK_SERVER_PATCH,  STATE::CHECK_SERVER_ACCESS,
        STATE::CHECK_SERVER_PATCH,         STATE::CHECK_SERVER_ACCESS, STATE::VERIFY_LAUNCHER_VERSION,
        STATE::VERIFY_GAME_VERSION,        STATE::ASK_UPDATE_GAME,     STATE::UNDEFINED};
    EXPECT_EQ(harness.window.states, expected);
}

// A stop during a verification takes effect after it: its result is requested but gets no turn.
TEST_F(WorkflowTest, StopDuringVerificationEndsUndefinedAfterTheVerification)
{
    WorkflowHarness harness(options());
    harness.window.on_change_hook = [&](STATE state) {
        if (state == STATE::VERIFY_GAME_VERSION)
            harness.thread().running = false;
        return false;
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished());

    EXPECT_EQ(harness.window.states.back(), STATE::UNDEFINED);
    EXPECT_FALSE(harness.reached(STATE::ASK_UPDATE_GAME));
    EXPECT_NE(harness.log_text().find("set_state: ASK_UPDATE_GAME"), std::string::npos);
    EXPECT_EQ(harness.thread().get_state(), STATE::UNDEFINED);
}

// The whole road from an empty folder, then a second run that finds everything current.
TEST_F(WorkflowTest, EmptyRootIsUpdatedAndVerifiedAgain)
{
    WorkflowHarness harness(options());
    harness.start();
    ASSERT_TRUE(
        harness.run_until([&] { return harness.reached(STATE::CAN_PLAY) || harness.thread().isFinished(); }));

    const auto& states = harness.window.states;
    ASSERT_EQ(states.back(), STATE::CAN_PLAY) << harness.log_text();
    EXPECT_EQ(count_of(states, STATE::VERIFY_GAME_VERSION), 2u);
    EXPECT_EQ(count_of(states, STATE::UPDATE_GAME), 1u);
    expect_installed(harness);

    // The update's progress: five values with the worker's percent, ending at the full download.
    std::vector<ShowRecord> update_shows;
    for (const auto& show : harness.window.shows)
        if (show.state == STATE::UPDATE_GAME)
            update_shows.push_back(show);
    ASSERT_FALSE(update_shows.empty());
    for (const auto& show : update_shows) {
        ASSERT_TRUE(std::holds_alternative<download_manager::DownloadProgress>(show.progress_1));
        EXPECT_TRUE(show.progress_2.has_value());
    }
    EXPECT_EQ(std::get<download_manager::DownloadProgress>(update_shows.back().progress_1).percent, 100);
}

// Pause while the archives arrive, then resume: the same worker goes on and the update completes.
TEST_F(WorkflowTest, PauseAndResumeKeepOneWorker)
{
    m_server.seeder().set_upload_rate_limit(512 * 1024);
    WorkflowHarness harness(options());
    std::vector<int> workers_at_pause;
    harness.window.on_show_hook = [&](const ShowRecord& show) {
        const auto* progress = std::get_if<download_manager::DownloadProgress>(&show.progress_1);
        if (show.state == STATE::UPDATE_GAME && progress && progress->downloaded >= 1 &&
            workers_at_pause.empty()) {
            harness.thread().set_state(STATE::UPDATE_GAME_ON_PAUSE);
            workers_at_pause = update_worker_pids();
        }
    };
    harness.window.on_change_hook = [&](STATE state) {
        if (state == STATE::UPDATE_GAME_ON_PAUSE) {
            m_server.seeder().set_upload_rate_limit(0);
            harness.thread().set_state(STATE::UPDATE_GAME);
            return true;
        }
        return false;
    };
    harness.start();
    ASSERT_TRUE(
        harness.run_until([&] { return harness.reached(STATE::CAN_PLAY) || harness.thread().isFinished(); }));

    ASSERT_EQ(harness.window.states.back(), STATE::CAN_PLAY) << harness.log_text();
    ASSERT_EQ(workers_at_pause.size(), 1u);
    EXPECT_EQ(count_of(harness.window.states, STATE::UPDATE_GAME), 2u);
    EXPECT_EQ(count_of(harness.window.states, STATE::UPDATE_GAME_ON_PAUSE), 1u);
    const std::string log = harness.log_text();
    EXPECT_NE(log.find("game_updater is already running: True"), std::string::npos);
    expect_installed(harness);
}

// A pause that lands in the round where the last archive arrives leaves nothing to resume: the update
// goes on to its verification instead of waiting in the pause for a Resume the window refuses.
TEST_F(WorkflowTest, PauseInTheLastRoundStillEndsReadyToPlay)
{
    WorkflowHarness harness(options());
    // On the workflow's own thread, as the round reports its last archive: before it looks at the state.
    std::atomic<bool> paused = false;
    QObject::connect(&harness.thread(), &threads::MainThread::show_signal,
                     [&](STATE state, const threads::MainProgress& progress_1, threads::WorkerProgress) {
                         const auto* progress = std::get_if<download_manager::DownloadProgress>(&progress_1);
                         if (state == STATE::UPDATE_GAME && progress && progress->percent == 100 &&
                             !paused.exchange(true))
                             harness.thread().set_state(STATE::UPDATE_GAME_ON_PAUSE);
                     });
    harness.window.on_change_hook = [&](STATE state) { return state == STATE::UPDATE_GAME_ON_PAUSE; };
    harness.start();
    harness.run_until([&] { return harness.reached(STATE::CAN_PLAY) || harness.thread().isFinished(); }, 60);

    ASSERT_TRUE(paused);
    ASSERT_EQ(harness.window.states.back(), STATE::CAN_PLAY) << harness.log_text();
    EXPECT_EQ(count_of(harness.window.states, STATE::UPDATE_GAME), 1u);
    expect_installed(harness);
}

// A worker that stops answering after the downloads is failed once the silence exceeds the limit.
TEST_F(WorkflowTest, SilentWorkerFailsAfterTheLimit)
{
    threads::MainThreadTimings timings;
    timings.worker_wait = std::chrono::milliseconds(50);
    timings.worker_silent_waits = 20;
    WorkflowHarness harness(options(timings));
    int stopped = 0;
    harness.window.on_show_hook = [&](const ShowRecord& show) {
        // The worker ends as soon as its last item is applied: it is silenced while the downloads run.
        if (show.state == STATE::UPDATE_GAME && !stopped) {
            const auto pids = update_worker_pids();
            if (pids.size() == 1) {
                stopped = pids.front();
                ::kill(stopped, SIGSTOP);
            }
        }
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished());
    if (stopped)
        ::kill(stopped, SIGCONT);

    ASSERT_NE(stopped, 0);
    EXPECT_EQ(harness.window.states.back(), STATE::CRITICAL_ERROR);
    const std::string log = harness.log_text();
    EXPECT_NE(log.find("download_manager finished, but game_updater not yet: 21"), std::string::npos);
    EXPECT_TRUE(reported(*m_statistics, "Exception"));
}

// A worker that is still applying a large pack after the downloads have ended keeps reporting bytes;
// it is waited for however many waits that takes, and only its silence is counted.
TEST(BusyWorkerTest, WorkingWorkerIsWaitedFor)
{
    UpdateServer server;
    const Release release{{{"huge", random_bytes(384u << 20, 5)}}, {{"game/readme.txt", "huge"}}};
    server.publish(release, 1);
    server.start();
    auto statistics = statistics_server();
    threads::MainThreadTimings timings;
    timings.poll = std::chrono::milliseconds(100);
    timings.worker_wait = std::chrono::milliseconds(100);
    timings.worker_silent_waits = 58; // above the worker's own 5 s of quiet before it completes
    WorkflowHarness harness({server.base_url(), server.ca_file().string(), statistics->base_url(), timings});
    harness.start();
    ASSERT_TRUE(harness.run_until(
        [&] { return harness.reached(STATE::CAN_PLAY) || harness.thread().isFinished(); }, 300));

    ASSERT_EQ(harness.window.states.back(), STATE::CAN_PLAY) << harness.log_text();
    EXPECT_EQ(md5_hex(read_file(harness.pack_path("huge"))), md5_hex(release.packs.at("huge")));
    // The repeats of the finished download: the worker was still applying the pack during them.
    std::vector<double> worker_percents;
    for (const auto& show : harness.window.shows) {
        const auto* progress = std::get_if<download_manager::DownloadProgress>(&show.progress_1);
        if (show.state == STATE::UPDATE_GAME && progress && progress->speed == "0" &&
            progress->percent == 100)
            worker_percents.push_back(show.progress_2.value_or(-1));
    }
    ASSERT_GE(worker_percents.size(), 2u);
    EXPECT_LT(worker_percents.front(), worker_percents.back());
    const auto repeats = worker_percents.size();
    RecordProperty("waits_after_downloads", static_cast<int>(repeats));
}

// The worker is refused its pack file: the workflow ends in the file access error naming that file.
TEST_F(WorkflowTest, WorkerAccessErrorNamesTheFile)
{
    WorkflowHarness harness(options());
    fs::create_directories(harness.pack_path("core").parent_path());
    write_file(harness.pack_path("core"), "not the pack");
    ASSERT_EQ(std::system(("chattr +i '" + harness.pack_path("core").string() + "'").c_str()), 0);
    harness.start();
    const bool ended = harness.run_until_finished();
    std::system(("chattr -i '" + harness.pack_path("core").string() + "'").c_str());
    ASSERT_TRUE(ended);

    EXPECT_EQ(harness.window.states.back(), STATE::FILEACCESS_ERROR) << harness.log_text();
    EXPECT_EQ(harness.window.exc_filename, harness.pack_path("core").string());
    EXPECT_TRUE(reported(*m_statistics, "OSError"));
}

// The worker fails on a file without a denied name to give (the pack its patch needs is gone): the
// workflow still ends in the file access error, with an empty name, after waiting for one.
TEST(WorkerFailureTest, AccessErrorWithoutANameEndsInFileAccessError)
{
    UpdateServer server;
    Release release{{{"core", random_bytes(1 << 20, 61)}}, {{"game/readme.txt", "one"}}};
    server.publish(release, 1);
    const fs::path installed = server.pack_archive("core");
    ScratchDir old_packs;
    common::extract_zip(installed, old_packs.path());
    release.packs["core"].replace(1000, 2000, random_bytes(2000, 62));
    server.publish(release, 2);
    server.start();
    auto statistics = statistics_server();
    threads::MainThreadTimings timings;
    timings.poll = std::chrono::milliseconds(100);
    WorkflowHarness harness({server.base_url(), server.ca_file().string(), statistics->base_url(), timings});
    fs::create_directories(harness.pack_path("core").parent_path());
    fs::copy_file(old_packs / "core.tw", harness.pack_path("core"));
    harness.window.on_change_hook = [&](STATE state) {
        if (state != STATE::ASK_UPDATE_GAME)
            return false;
        fs::remove(harness.pack_path("core")); // planned as a patch, gone before the worker gets to it
        harness.thread().set_state(STATE::UPDATE_GAME);
        return true;
    };
    harness.start();
    ASSERT_TRUE(harness.run_until_finished());

    EXPECT_EQ(harness.window.states.back(), STATE::FILEACCESS_ERROR) << harness.log_text();
    EXPECT_EQ(harness.window.exc_filename, "");
    EXPECT_NE(harness.log_text().find("Failed get exc_filename: ''"), std::string::npos);
    EXPECT_TRUE(reported(*statistics, "OSError"));
}

} // namespace
} // namespace tw::test
