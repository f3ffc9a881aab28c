// kill -9 at points spread over an update, black-box: the CLI (or only its update worker) dies at a
// seeded moment, no process of the run is left behind, and a clean run brings an MD5-correct install.
// TARNWICK_KILL_POINTS (default 2) points per download system and victim, TARNWICK_KILL_SEED picks them;
// scripts/fault-matrix.sh runs the full matrix of 20.
#include "faults/fault_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

int env_number(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

bool has_archive_bytes(const fs::path& zip_dir)
{
    std::error_code error;
    if (!fs::is_directory(zip_dir, error))
        return false;
    for (const auto& item : fs::directory_iterator(zip_dir, error))
        if (item.is_regular_file(error) && item.file_size(error) > 0)
            return true;
    return false;
}

// Moments of an update, in the order they come, each seen from outside: the CLI's output, the files
// of the root, the worker's log.
struct Moment
{
    const char* name;
    std::function<bool(const std::string& out, const fs::path& root)> reached;
};

const std::vector<Moment>& moments()
{
    static const std::vector<Moment> list = {
        {"verifying",
         [](const auto& out, const auto&) {
             return out.find("state: VERIFY_GAME_VERSION") != std::string::npos;
         }},
        {"update starts",
         [](const auto& out, const auto&) { return out.find("state: UPDATE_GAME") != std::string::npos; }},
        {"first archive bytes",
         [](const auto&, const auto& root) { return has_archive_bytes(root / "temp" / "zip"); }},
        {"first progress",
         [](const auto& out, const auto&) { return out.find("progress: UPDATE_GAME") != std::string::npos; }},
        {"worker received an archive",
         [](const auto&, const auto& root) {
             return worker_log(root).find("received file") != std::string::npos;
         }},
        {"worker applying",
         [](const auto&, const auto& root) {
             const auto log = worker_log(root);
             return log.find("apply_pack") != std::string::npos ||
                    log.find("apply_patch") != std::string::npos;
         }},
        {"worker received a second archive",
         [](const auto&, const auto& root) { return count_of(worker_log(root), "received file") >= 2; }},
        {"worker received a third archive",
         [](const auto&, const auto& root) { return count_of(worker_log(root), "received file") >= 3; }},
        {"verifying after the update",
         [](const auto& out, const auto&) { return count_of(out, "state: VERIFY_GAME_VERSION") >= 2; }},
    };
    return list;
}

struct KillCase
{
    std::string system;
    bool worker_only;
};

class KillMatrixTest : public FaultFixture, public ::testing::WithParamInterface<KillCase>
{
public:
    KillMatrixTest() : FaultFixture(2.0) {}
};

// The update worker of a CLI run: its child started with the worker key.
pid_t find_worker(pid_t cli)
{
    for (const pid_t child : child_processes(cli))
        if (process_cmdline(child).find("--tarnwick-worker update") != std::string::npos)
            return child;
    return -1;
}

TEST_P(KillMatrixTest, EveryKillIsFollowedByACleanRunToAnMd5CorrectInstall)
{
    const auto [system, worker_only] = GetParam();
    const int points = env_number("TARNWICK_KILL_POINTS", 2);
    const auto seed = static_cast<unsigned>(env_number("TARNWICK_KILL_SEED", 20261216)) +
                      (worker_only ? 7 : 0) + (system == "http" ? 13 : 0);
    std::mt19937 random(seed);

    releases.publish(1);
    serve();
    const fs::path first = m_scratch / "first";
    ASSERT_EQ(update(first, "torrent").status, CAN_PLAY);
    releases.publish(2);
    serve();

    int survived = 0;
    for (int point = 0; point < points; ++point) {
        // Spread evenly over the moments, the seed choosing within each stretch, the start and a delay.
        const std::size_t stretch = moments().size();
        const std::size_t index =
            (point * stretch / points + random() % std::max<std::size_t>(1, stretch / points)) % stretch;
        const bool from_release = random() % 2 == 0;
        const auto delay = std::chrono::milliseconds(random() % 40);
        const Moment& moment = moments()[index];
        SCOPED_TRACE("point " + std::to_string(point) + ": " + moment.name + " +" +
                     std::to_string(delay.count()) + " ms, from " +
                     (from_release ? "release 1" : "an empty root") + ", seed " + std::to_string(seed));
        const fs::path root = m_scratch / ("root_" + std::to_string(point));
        if (from_release)
            fs::copy(first, root, fs::copy_options::recursive);

        std::set<pid_t> run_processes;
        {
            CliRun run(update_argv(root, system), update_env(),
                       m_scratch / ("killed_" + std::to_string(point) + ".txt"));
            const bool reached =
                run.wait_until([&] { return moment.reached(run.output(), root); }, std::chrono::seconds(120));
            std::this_thread::sleep_for(delay);
            run_processes = process_tree(run.pid());
            if (worker_only) {
                // The worker lives from the update's start to its end; wait for it if it is not there yet.
                pid_t worker = -1;
                run.wait_until([&] { return (worker = find_worker(run.pid())) > 0; },
                               std::chrono::seconds(60));
                if (worker > 0)
                    ::kill(worker, SIGKILL);
                // The CLI sees its worker gone and ends on its own, in a bounded time.
                const auto status = run.wait(std::chrono::seconds(200));
                EXPECT_TRUE(status.has_value()) << "the CLI did not end after its worker died:\n"
                                                << run.output();
            } else {
                run.kill9();
            }
            if (!reached)
                std::cout << "[ note     ] " << moment.name << " not reached before the run ended\n";
        }
        // No process of the killed run is left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto left = [&] {
            std::set<pid_t> alive;
            for (const pid_t pid : run_processes)
                if (process_alive(pid))
                    alive.insert(pid);
            for (const pid_t pid : processes_mentioning(root.string()))
                alive.insert(pid);
            return alive;
        };
        while (!left().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const pid_t pid : left())
            ADD_FAILURE() << "left behind: " << pid << " " << process_cmdline(pid);

        const auto clean = update(root, system);
        ASSERT_EQ(clean.status, CAN_PLAY) << clean.describe();
        expect_converged(root);
        if (!HasFailure())
            ++survived;
    }
    std::cout << "[ figures  ] kills survived (" << system << (worker_only ? ", worker" : ", cli")
              << "): " << survived << " of " << points << "\n";
}

INSTANTIATE_TEST_SUITE_P(Victims, KillMatrixTest,
                         ::testing::Values(KillCase{"torrent", false}, KillCase{"http", false},
                                           KillCase{"torrent", true}, KillCase{"http", true}),
                         [](const auto& info) {
                             return info.param.system +
                                    (info.param.worker_only ? "_WorkerKilled" : "_CliKilled");
                         });

} // namespace
} // namespace tw::test
