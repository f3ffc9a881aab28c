// A patch of a pack of over 1 GiB, its records spread over the whole pack, cut short at many moments:
// kill -9 of the worker, of the worker and the CLI together (as a power loss), a polite stop of the
// worker alone and a close of the CLI. Each next run finishes the patch from the archive it already has
// and ends ready to play with the published MD5, never downloading the whole pack.
// TARNWICK_PATCH_KILL_POINTS (default 3) kill -9 points, spread over the time the patch takes here.
#include "faults/fault_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t WINDOW = 64 * MIB;
// Just over 1 GiB: seventeen records, the last one short.
constexpr std::uint64_t BIG_PACK = 1024 * MIB + 123457;

int points_from_environment()
{
    const char* value = std::getenv("TARNWICK_PATCH_KILL_POINTS");
    return value && *value ? std::atoi(value) : 3;
}

// The big pack of `version`: a sparse file of zeros with 4 KiB of noise in every window, and from
// version 2 on another 4 KiB changed in every window, so each record of the patch has work to do.
void write_big_pack(const fs::path& file, int version)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(BIG_PACK)), 0);
    std::mt19937_64 random(20261216);
    std::string noise(4096, '\0');
    for (std::uint64_t window = 0; window * WINDOW < BIG_PACK; ++window) {
        for (int stretch = 1; stretch <= version; ++stretch) {
            const std::uint64_t at = window * WINDOW + static_cast<std::uint64_t>(stretch) * 5 * MIB;
            if (at + noise.size() > BIG_PACK)
                continue;
            for (auto& c : noise)
                c = static_cast<char>(random());
            ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(noise.size()));
        }
    }
    ::close(fd);
}

// How a run is cut short.
enum class Cut
{
    kill_worker, // kill -9 of the update worker
    power_loss,  // kill -9 of the worker and the CLI at once
    worker_stop, // SIGTERM to the worker alone: it ends after its record
    close,       // SIGTERM to the CLI: the launcher's close, which asks the worker to stop
};

const char* name_of(Cut cut)
{
    switch (cut) {
    case Cut::kill_worker:
        return "kill -9 of the worker";
    case Cut::power_loss:
        return "kill -9 of the worker and the CLI";
    case Cut::worker_stop:
        return "SIGTERM to the worker";
    case Cut::close:
        return "close of the CLI";
    }
    return "";
}

pid_t find_worker(pid_t cli)
{
    for (const pid_t child : child_processes(cli))
        if (process_cmdline(child).find("--tarnwick-worker update") != std::string::npos)
            return child;
    return -1;
}

class PatchKillMatrixTest : public FaultFixture
{
public:
    PatchKillMatrixTest() : FaultFixture(0.05) {}

protected:
    // The demo content of `version` with its world pack replaced by the big one, published as the
    // release fixture publishes.
    void publish_big(int version)
    {
        const fs::path content = releases.content(version);
        auto result = run_process({TW_DEMOCONTENT_EXE, "--out", content.string(), "--version",
                                   std::to_string(version), "--pack-mib", "0.05"});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        write_big_pack(content / "world.tw", version);
        auto launcher_version = run_process({TW_CLI_EXE, "version"}).out;
        launcher_version.erase(launcher_version.find_last_not_of("\r\n") + 1);
        result =
            run_process({TW_PUBLISH_EXE, "--content", content.string(), "--version", std::to_string(version),
                         "--tree", releases.tree().string(), "--announce", ports.announce_url(), "--launcher",
                         TW_CLI_EXE, "--launcher-version", launcher_version});
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    }

    fs::path journal(const fs::path& root) const { return root / "temp" / "journal" / "world.journal"; }

    // A copy of the installed first release; sparse again, so the copies cost little.
    fs::path copy_of_first(const std::string& name) const
    {
        const fs::path root = m_scratch / name;
        const auto result = run_process(
            {"/usr/bin/cp", "-a", "--sparse=always", (m_scratch / "first").string(), root.string()});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return root;
    }
};

TEST_F(PatchKillMatrixTest, NoCutDuringAPatchOfAGibPackCostsTheWholePack)
{
    publish_big(1);
    serve();
    ASSERT_EQ(update(m_scratch / "first", "http").status, CAN_PLAY);
    ASSERT_EQ(fs::file_size(m_scratch / "first" / "packs" / "world.tw"), BIG_PACK);
    publish_big(2);
    serve();

    // How long the patch of the big pack takes here, from its first record to its last.
    Clock::duration patching{};
    {
        const fs::path root = copy_of_first("reference");
        CliRun run(update_argv(root, "http"), update_env(), m_scratch / "reference.txt");
        ASSERT_TRUE(run.wait_until([&] { return fs::exists(journal(root)); }, std::chrono::seconds(240)))
            << run.output();
        const auto start = Clock::now();
        run.wait_until([&] { return !fs::exists(journal(root)); }, std::chrono::seconds(240));
        patching = Clock::now() - start;
        ASSERT_EQ(run.wait(std::chrono::seconds(240)), CAN_PLAY) << run.output();
        expect_converged(root);
        fs::remove_all(root);
    }
    std::cout << "[ figures  ] patching the big pack: " << patching / std::chrono::milliseconds(1) << " ms\n";

    struct Point
    {
        Cut cut;
        Clock::duration after; // after the patch's first record
    };
    std::vector<Point> points = {{Cut::close, patching / 3}, {Cut::worker_stop, patching / 2}};
    const int kills = points_from_environment();
    for (int i = 0; i < kills; ++i)
        points.push_back({i % 2 ? Cut::power_loss : Cut::kill_worker, patching * (2 * i + 1) / (2 * kills)});

    int cut_mid_patch = 0;
    for (std::size_t index = 0; index < points.size(); ++index) {
        const Point& point = points[index];
        SCOPED_TRACE(std::string(name_of(point.cut)) + " " +
                     std::to_string(point.after / std::chrono::milliseconds(1)) + " ms into the patch");
        const fs::path root = copy_of_first("root_" + std::to_string(index));
        std::set<pid_t> run_processes;
        {
            CliRun run(update_argv(root, "http"), update_env(),
                       m_scratch / ("cut_" + std::to_string(index) + ".txt"));
            ASSERT_TRUE(run.wait_until([&] { return fs::exists(journal(root)); }, std::chrono::seconds(240)))
                << run.output();
            std::this_thread::sleep_for(point.after);
            run_processes = process_tree(run.pid());
            const pid_t worker = find_worker(run.pid());
            switch (point.cut) {
            case Cut::kill_worker:
                if (worker > 0)
                    ::kill(worker, SIGKILL);
                break;
            case Cut::power_loss:
                if (worker > 0)
                    ::kill(worker, SIGKILL);
                run.kill9();
                break;
            case Cut::worker_stop:
                if (worker > 0)
                    ::kill(worker, SIGTERM);
                break;
            case Cut::close:
                ::kill(run.pid(), SIGTERM);
                break;
            }
            if (point.cut != Cut::power_loss) {
                const auto status = run.wait(std::chrono::seconds(120));
                ASSERT_TRUE(status.has_value()) << "the CLI did not end:\n" << run.output();
                if (point.cut == Cut::close) {
                    EXPECT_EQ(*status, STOPPED) << run.output();
                    EXPECT_NE(run.output().find("closed"), std::string::npos) << run.output();
                }
            }
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        const auto alive = [&] {
            for (const pid_t pid : run_processes)
                if (process_alive(pid))
                    return true;
            return false;
        };
        while (alive() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(alive()) << "a process of the cut run lives on";
        if (fs::exists(journal(root)))
            ++cut_mid_patch;

        const auto clean = update(root, "http");
        ASSERT_EQ(clean.status, CAN_PLAY) << clean.describe();
        expect_converged(root);
        EXPECT_FALSE(fs::exists(root / "temp" / "zip" / "world.zip")) << "the whole pack was downloaded";
        EXPECT_FALSE(fs::exists(journal(root)));
        fs::remove_all(root);
    }
    std::cout << "[ figures  ] cuts that left a patch half-done: " << cut_mid_patch << " of " << points.size()
              << "\n";
}

} // namespace
} // namespace tw::test
