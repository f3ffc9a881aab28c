// The diagnostics archive: its steps, its entries, the tool runners' failures and the error report.
#include "base/errors.h"
#include "core/common/zip.h"
#include "core/diagnostics/diag_thread.h"
#include "core/web/error_report.h"
#include "platform/child_process.h"
#include "platform/diag_tools.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

using namespace tw;
using namespace tw::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Two loopback addresses, so a full run pings twice and traces twice without leaving the machine.
const std::vector<std::string> HOSTS = {"127.0.0.1", "127.0.0.2"};

// Each test adjusts m_options, runs the collection, then judges it by what is left behind: the
// archive's entries, the log text and the requests the local statistics server received.
class DiagThreadTest : public WebTest
{
protected:
    DiagThreadTest()
    {
        m_statistics->set("/save_log", {.body = "saved"});
        m_echo->set("/ip", {.body = "127.0.0.1"});
        make_urls(nlohmann::json{{"statistics_url", m_statistics->base_url()},
                                 {"echo_services", {m_echo->base_url() + "ip"}}}
                      .dump());
        fs::create_directories(m_dir / "root/temp");
        fs::create_directories(m_bin);
        // Only the parent folder is made here. The work folder and the archive are left for the
        // run to create.
        m_options.work_dir = m_dir / "root/temp/TW_diag";
        m_options.zip_path = m_dir / "root/temp/TW_diag.zip";
        m_options.dxdiag_path = m_options.work_dir / "dxdiag.txt";
        m_options.msinfo_path = m_options.work_dir / "msinfo.nfo";
        m_options.hosts = HOSTS;
        // Ample for the real ping, whose ten packets go out about a second apart. Tests of hung
        // tools set their own limit.
        m_options.tool_limit = std::chrono::seconds(60);
        m_options.report = [this] { web_utils::send_log("DiagException", true, m_log_path); };
    }
    // PATH belongs to the whole process, so a test that narrowed it must put it back for the next
    // one. The destructor body runs before the members are destroyed, so m_path is still valid.
    ~DiagThreadTest() override { ::setenv("PATH", m_path.c_str(), 1); }

    // A tool on the test search path: a shell script with this body.
    void fake_tool(const std::string& name, const std::string& body)
    {
        // The shell is named by its full path and therefore runs even when PATH holds only m_bin.
        // Script bodies must likewise use shell builtins or full paths, as with /bin/sleep.
        write_file(m_bin / name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(m_bin / name, fs::perms::owner_all);
    }
    // Only the fake tools are found from here on.
    void only_fake_tools() { ::setenv("PATH", m_bin.c_str(), 1); }

    // Runs the collection on its thread; the steps it reported.
    std::vector<int> collect()
    {
        threads::DiagThread thread(m_options);
        std::vector<int> steps;
        std::mutex mutex;
        // The thread object lives in the test's thread, which runs no event loop while it waits. A
        // queued call would never be delivered, so the direct connection runs the lambda in the
        // emitting thread, hence the mutex.
        QObject::connect(
            &thread, &threads::DiagThread::step_signal, &thread,
            [&](int value) {
                std::lock_guard lock(mutex);
                steps.push_back(value);
            },
            Qt::DirectConnection);
        thread.start();
        // The lambda refers to locals of this function, so the thread must have ended before they
        // go out of scope.
        thread.wait();
        std::lock_guard lock(mutex); // as below: what the thread wrote, read under its lock
        return steps;
    }

    std::vector<std::string> entries() const { return common::get_zip_files_list(m_options.zip_path); }
    std::string entry(const std::string& name)
    {
        const fs::path out = m_dir / "unpacked";
        // Leftovers of an earlier unpacking could otherwise pass for an entry that the current
        // archive lacks.
        fs::remove_all(out);
        common::extract_zip(m_options.zip_path, out);
        return read_file(out / name);
    }
    // Counts from the start of the test, not from the last run, so a test with several runs has to
    // keep a running total.
    size_t reports() const { return m_statistics->requests_for("/save_log").size(); }

    std::unique_ptr<FixtureServer> m_statistics = FixtureServer::http();
    std::unique_ptr<FixtureServer> m_echo = FixtureServer::http();
    fs::path m_bin = m_dir / "bin";
    // Taken at construction, before a test can change PATH. An unset variable becomes an empty
    // string, because a std::string must not be built from a null pointer.
    const std::string m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    threads::DiagOptions m_options;
};

// Tool failures do not shorten this list. A run stopped during the traces ends at 50, and one
// without a work folder reports no step.
const std::vector<int> ALL_STEPS = {10, 50, 100};

} // namespace

TEST_F(DiagThreadTest, ArchiveHoldsTheCollectedFilesAndEveryOutputFlat)
{
    fake_tool("ping", "echo \"ping $*\"");
    fake_tool("traceroute", "echo \"traceroute $*\"");
    only_fake_tools();
    // Of the collected files only those that exist are taken, in their order.
    write_file(m_dir / "root/launcher.log", "the launcher's log");
    write_file(m_dir / "root/settings.ini", "encrypted settings");
    fs::create_directories(m_dir / "appdata/EasyAntiCheat");
    write_file(m_dir / "appdata/EasyAntiCheat/service.log", "anti-cheat");
    // The first path is never created and must be skipped silently. The other three must keep this
    // order in the archive.
    m_options.collected_files = {m_dir / "appdata/EasyAntiCheat/anticheatlauncher.log",
                                 m_dir / "appdata/EasyAntiCheat/service.log", m_dir / "root/launcher.log",
                                 m_dir / "root/settings.ini"};

    EXPECT_EQ(collect(), ALL_STEPS);

    const auto names = entries();
    // Three collected files, two system reports and two outputs for each of two hosts make nine.
    // The assertion ends the test here if there are fewer, as the iterators below step three
    // entries in.
    ASSERT_GE(names.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"service.log", "launcher.log", "settings.ini"}));
    // Compared as a set, so the order of the tool outputs is left open.
    std::set<std::string> outputs(names.begin() + 3, names.end());
    EXPECT_EQ(outputs,
              (std::set<std::string>{"dxdiag.txt", "msinfo.nfo", "ping_127.0.0.1.txt", "ping_127.0.0.2.txt",
                                     "tracert_127.0.0.1.txt", "tracert_127.0.0.2.txt"}));
    EXPECT_EQ(entry("settings.ini"), "encrypted settings");
    // The fake tool echoes its arguments, so the entry shows the exact command line the runner
    // built.
    EXPECT_EQ(entry("ping_127.0.0.2.txt"), "ping -c 10 127.0.0.2\n");
    EXPECT_EQ(entry("tracert_127.0.0.1.txt"), "traceroute 127.0.0.1\n");
    // The system reports say what they could not read instead of failing.
    const std::string dxdiag = entry("dxdiag.txt");
    EXPECT_NE(dxdiag.find("== Processor =="), std::string::npos);
    // PATH holds only the fake tools, so lspci cannot be found and the report must say so in its
    // place.
    EXPECT_NE(dxdiag.find("lspci -nn: unavailable"), std::string::npos);
    EXPECT_NE(entry("msinfo.nfo").find("MemTotal"), std::string::npos);
    EXPECT_EQ(reports(), 0u);
}

TEST_F(DiagThreadTest, ToolFaultsAtTheTraces)
{
    struct Case
    {
        std::string name;
        std::string ping;       // script body; empty: no such tool
        std::string traceroute; // script body; empty: no such tool, nor tracepath
        bool failed;
        // Empty also means that the archive must hold no ping entry at all.
        std::string ping_output;
        // A fragment the log must gain during this case; empty skips that check, but the
        // run_workers check still applies.
        std::string logged;
    };
    const std::vector<Case> cases = {
        // Missing: a worker that could not be started, one report.
        {"missing", "", "", true, "", "[ERROR]\tFailed run_workers: Failed start: ping: "},
        // Runs and fails: its output is kept and nothing is reported.
        {"failing", "echo partial; exit 1", "exit 2", false, "partial\n", ""},
        // Hung: stopped at the limit, its output kept, not a failure.
        {"hung", "echo started; exec /bin/sleep 60", "exec /bin/sleep 60", false, "started\n",
         "[WARNING]\tping 127.0.0.1 did not end within 1 s and was stopped"},
    };
    m_options.tool_limit = milliseconds(1000);
    only_fake_tools();
    // The server is shared by the cases, so the total carries over: the missing tools raise it to
    // 1 and the two later cases must leave it there.
    size_t expected_reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts of the previous case must go, or a case with an empty body would still find a
        // tool. Removing a file that is not there is no error.
        fs::remove(m_bin / "ping");
        fs::remove(m_bin / "traceroute");
        if (!c.ping.empty())
            fake_tool("ping", c.ping);
        if (!c.traceroute.empty())
            fake_tool("traceroute", c.traceroute);
        // The log grows across the cases; cutting off this earlier text keeps an old failure line
        // from matching again.
        const std::string before = log_text();

        EXPECT_EQ(collect(), ALL_STEPS);

        const std::string logged = log_text().substr(before.size());
        if (!c.logged.empty()) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
        EXPECT_EQ(logged.find("Failed run_workers") != std::string::npos, c.failed) << logged;
        if (c.failed)
            ++expected_reports;
        EXPECT_EQ(reports(), expected_reports);
        const auto names = entries();
        const bool has_ping = std::find(names.begin(), names.end(), "ping_127.0.0.1.txt") != names.end();
        EXPECT_EQ(has_ping, !c.ping_output.empty());
        if (has_ping) {
            EXPECT_EQ(entry("ping_127.0.0.1.txt"), c.ping_output);
        }
    }
}

TEST_F(DiagThreadTest, EveryToolMissingAndNothingToCollect)
{
    only_fake_tools();
    const auto missing = [](const fs::path&, milliseconds) {
        throw OsError(ENOENT, "Failed start: tool: No such file or directory", "tool");
    };
    // An empty search path is not enough to make these two fail, since they write their reports
    // without outside programs. They are replaced by a function that throws.
    m_options.tools.dxdiag = missing;
    m_options.tools.msinfo32 = missing;
    m_options.collected_files = {m_dir / "root/launcher.log"};

    EXPECT_EQ(collect(), ALL_STEPS);

    const std::string log = log_text();
    // Two hosts with two tools each still give a single run_workers line.
    for (const char* line : {"Failed run_dxdiag: ", "Failed run_msinfo32: ", "Failed run_workers: "})
        EXPECT_EQ(count(log, line), 1u) << line;
    EXPECT_TRUE(entries().empty());
    // Three steps fail but one report covers the run. The assertion also guards the access to the
    // first request below.
    ASSERT_EQ(reports(), 1u);
    EXPECT_NE(m_statistics->requests_for("/save_log")[0].body.find("DiagException"), std::string::npos);
}

TEST_F(DiagThreadTest, SecondRunKeepsNothingOfTheFirst)
{
    fake_tool("ping", "echo pong");
    fake_tool("traceroute", "echo hop");
    only_fake_tools();
    // Leaves what an earlier run might: a nested file in the work folder and a file at the
    // archive's path that cannot be opened as a zip.
    fs::create_directories(m_options.work_dir / "old");
    write_file(m_options.work_dir / "old/stale.txt", "first run");
    write_file(m_options.zip_path, "not even an archive");

    EXPECT_EQ(collect(), ALL_STEPS);

    const auto names = entries();
    EXPECT_EQ(std::count(names.begin(), names.end(), "stale.txt"), 0);
    EXPECT_FALSE(fs::exists(m_options.work_dir / "old"));
    // Two system reports and two outputs for each of two hosts; no files to collect are set here.
    EXPECT_EQ(names.size(), 6u);
}

TEST_F(DiagThreadTest, WorkFolderThatCannotBeMadeEndsTheRunEarly)
{
    // A regular file as the parent makes creating the folder fail whatever rights the test runs
    // with.
    write_file(m_dir / "root/temp/blocker", "a file where a folder must go");
    m_options.work_dir = m_dir / "root/temp/blocker/TW_diag";

    const auto steps = collect();

    EXPECT_TRUE(steps.empty());
    EXPECT_NE(log_text().find("[ERROR]\tFailed wait_cursor: "), std::string::npos);
    EXPECT_FALSE(fs::exists(m_options.zip_path));
}

TEST_F(DiagThreadTest, HostsThatAToolWouldReadAsOptionsAreRefused)
{
    // Colons, dots and inner hyphens are allowed; a hyphen is refused only in front, where a tool
    // would take it for an option.
    for (const char* host : {"127.0.0.1", "127.0.0.2", "::1", "game.example", "update-1.example"})
        EXPECT_TRUE(platform::is_tool_host(host)) << host;
    for (const char* host : {"", "-f", "--help", "a b", "a;b", "host\n"})
        EXPECT_FALSE(platform::is_tool_host(host)) << host;

    fake_tool("ping", "echo pong");
    fake_tool("traceroute", "echo hop");
    only_fake_tools();
    // One bad host beside a good one is enough for a logged failure and a report, yet the run
    // still goes through all its steps.
    m_options.hosts = {"127.0.0.1", "-w1"};
    EXPECT_EQ(collect(), ALL_STEPS);
    EXPECT_NE(log_text().find("Failed run_workers: Invalid host: -w1"), std::string::npos);
    EXPECT_EQ(reports(), 1u);
}

// The machine's own ping and route trace against two loopback hosts.
TEST_F(DiagThreadTest, RealToolsOnLoopback)
{
    // PATH is left as it is in this test. Either trace tool will do, and a machine without them
    // skips the test instead of failing it.
    if (platform::find_program("ping").empty() ||
        (platform::find_program("traceroute").empty() && platform::find_program("tracepath").empty()))
        GTEST_SKIP() << "ping or a route trace tool is not installed";

    EXPECT_EQ(collect(), ALL_STEPS);

    for (const auto& host : HOSTS) {
        const std::string ping = entry("ping_" + host + ".txt");
        EXPECT_NE(ping.find("10 packets transmitted"), std::string::npos) << ping;
        // The entry is named tracert_ whichever of the two tools wrote it.
        const std::string trace = entry("tracert_" + host + ".txt");
        // traceroute names the host in its first line; tracepath reports the hop that reached it.
        EXPECT_TRUE(trace.find("traceroute to " + host) != std::string::npos ||
                    trace.find("reached") != std::string::npos)
            << trace;
    }
    EXPECT_EQ(reports(), 0u) << log_text();
}

// The launcher closes while the traces run: the tools are ended at once, the collection stops where it
// is, and neither an archive nor a report follows.
TEST_F(DiagThreadTest, StopEndsTheRunningToolsAndTheCollection)
{
    // Both the sleeps and the ten-minute limit far outlast the 30-second wait below, so only the
    // stop request can end the run in time.
    fake_tool("ping", "echo started; exec /bin/sleep 600");
    fake_tool("traceroute", "exec /bin/sleep 600");
    only_fake_tools();
    m_options.tool_limit = std::chrono::minutes(10);
    // collect() returns only after the run has ended, so the thread is driven by hand here to be
    // stopped midway.
    threads::DiagThread thread(m_options);
    std::vector<int> steps;
    std::mutex mutex;
    QObject::connect(
        &thread, &threads::DiagThread::step_signal, &thread,
        [&](int value) {
            std::lock_guard lock(mutex);
            steps.push_back(value);
        },
        Qt::DirectConnection);
    thread.start();
    const fs::path ping_out = m_options.work_dir / "ping_127.0.0.1.txt";
    // Polls for up to 30 seconds, 600 times 50 ms. The content is compared too, as the file may
    // exist before the tool has written to it.
    for (int i = 0; i < 600 && !(fs::exists(ping_out) && read_file(ping_out) == "started\n"); ++i)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(read_file(ping_out), "started\n");

    thread.request_stop();
    ASSERT_TRUE(thread.wait(30000)) << "the tools were waited for";
    {
        // Under the lock the thread wrote them with: wait()'s ordering is Qt's futex, unseen by TSan.
        std::lock_guard lock(mutex);
        // 50 is reported before the traces finish; a 100 here would mean the run went on to its
        // end after the stop.
        EXPECT_EQ(steps, (std::vector<int>{10, 50}));
    }
    EXPECT_FALSE(fs::exists(m_options.zip_path));
    EXPECT_EQ(reports(), 0u);
    EXPECT_NE(log_text().find("ping 127.0.0.1 was stopped: the launcher is closing"), std::string::npos)
        << log_text();
}
