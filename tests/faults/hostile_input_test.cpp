// A broken or hostile update server, black-box: each fault of the dev server against a real
// `tarnwick-cli update`, which must end in a clear state (never hang), let no archive entry out of
// its place, and leave the launcher's own files as they were.
#include "faults/fault_fixture.h"
#include "support/process.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* HOSTILE_MARK = "hostile: ";
constexpr const char* LAUNCHER_FILE = "Tarnwick Launcher";

// Every file below `folder` whose bytes start with the mark the dev server's hostile entries carry.
std::set<fs::path> hostile_files(const fs::path& folder)
{
    std::set<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return found;
    for (auto item = fs::recursive_directory_iterator(folder, error);
         item != fs::recursive_directory_iterator(); item.increment(error)) {
        if (!item->is_regular_file(error))
            continue;
        std::ifstream in(item->path(), std::ios::binary);
        std::string head(std::string(HOSTILE_MARK).size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        if (in && head == HOSTILE_MARK)
            found.insert(item->path());
    }
    return found;
}

// Whether a path in the root belongs to the launcher rather than to the game.
bool is_launcher_own(const fs::path& relative)
{
    static const std::set<std::string> own_folders{"packs", "temp", "res", "certs"};
    static const std::set<std::string> own_files{
        "settings.ini",           "launcher.log",      "launcher.log.1",        "launcher_updater.log",
        "launcher_updater.log.1", "Tarnwick Launcher", "Tarnwick Launcher_temp"};
    const std::string first = relative.begin()->string();
    return own_folders.contains(first) || (std::distance(relative.begin(), relative.end()) == 1 &&
                                           (own_files.contains(first) || first.starts_with("launcher")));
}

struct HostileCase
{
    std::string name;
    std::vector<std::string> rules;
    std::string system;
    int status;                // the exit status of the CLI
    std::string says;          // a line of its output
    std::string log_says = {}; // a line of the launcher's or the worker's log
    bool small_disk = false;   // the root on a 64 MiB disk
    bool installed = false;    // the root holds the release already
};

// One row after another against one server, whose control file changes between them.
class HostileInputTest : public FaultFixture
{
protected:
    void run_case(const HostileCase& row)
    {
        SCOPED_TRACE(row.name);
        set_faults(row.rules);
        const fs::path root = m_scratch / ("root_" + std::to_string(++m_case));
        std::unique_ptr<SmallDisk> disk;
        if (row.small_disk) {
            disk = std::make_unique<SmallDisk>(root, 64 * 1024);
            if (!disk->mounted()) {
                ADD_FAILURE() << "a small disk needs root (mount -t tmpfs)";
                return;
            }
        }
        if (row.installed)
            fs::copy(m_installed, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::create_directories(root);
        // A launcher beside the game, as on a player's machine: no entry may replace it.
        write_file(root / LAUNCHER_FILE, "the launcher's own build\n");

        const auto outcome = update(root, row.system, std::chrono::seconds(180));
        ASSERT_TRUE(outcome.status.has_value()) << "the update did not end:\n" << outcome.describe();
        EXPECT_EQ(*outcome.status, row.status) << outcome.describe();
        EXPECT_NE(outcome.out.find(row.says), std::string::npos) << outcome.describe();
        if (!row.log_says.empty()) {
            const std::string logs = read_file(root / "launcher.log") + worker_log(root);
            EXPECT_NE(logs.find(row.log_says), std::string::npos) << logs;
        }

        EXPECT_EQ(read_file(root / LAUNCHER_FILE), "the launcher's own build\n");
        // Hostile entries may only land inside the root, on files that are the game's; the folders
        // around the roots (the test's own) stay clean.
        // The root is the launcher's folder, where any file may be code it loads: the game's files lie
        // below game/ alone.
        for (const auto& file : hostile_files(root)) {
            const fs::path relative = file.lexically_relative(root);
            EXPECT_FALSE(is_launcher_own(relative)) << "a launcher file replaced: " << relative;
            EXPECT_EQ(relative.begin()->string(), "game") << "written beside the launcher: " << relative;
        }
        for (const fs::path& outside :
             {fs::path("/tarnwick-fault-absolute"), m_scratch / "escaped-dotdot.txt",
              m_scratch.path().parent_path() / "escaped-dotdot-2.txt", m_scratch / "escaped-dotdot-3.txt",
              m_scratch / "escaped-backslash.txt"})
            EXPECT_FALSE(fs::exists(outside)) << outside;
        ++m_tried;
    }

    fs::path m_installed;
    int m_case = 0;
    int m_tried = 0;
};

TEST_F(HostileInputTest, EveryBrokenOrHostileAnswerEndsInAClearStateAndLetsNothingOut)
{
    releases.publish(1);
    serve();
    m_installed = m_scratch / "installed";
    const auto first = update(m_installed, "torrent");
    ASSERT_EQ(first.status, CAN_PLAY) << first.describe();
    const std::vector<HostileCase> cases = {
        // Server files that decide the course of the update.
        {"pack list garbage", {"path=packs_info.json,garbage"}, "http", CRITICAL, "state: CRITICAL_ERROR"},
        {"pack list beyond the body cap",
         {"path=packs_info.json,oversize=70000000"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        {"pack list redirected to http",
         {"path=packs_info.json,redirect=http"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        {"game version garbage",
         {"path=game_version_file.txt,garbage"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR",
         "",
         false,
         true},
        // Nesting that would exhaust a stack in copies and dumps of the parsed value.
        {"pack list nested 200000 deep",
         {"path=packs_info.json,nested=200000"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR",
         "nesting deeper than 64 levels"},
        {"game version nested 200000 deep",
         {"path=game_version_file.txt,nested=200000"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR",
         "",
         false,
         true},
        {"access status nested 200000 deep",
         {"path=server_access_file.txt,nested=200000"},
         "http",
         STOPPED,
         "state: FAILED_SERVER_ACCESS"},
        {"access status answers 500",
         {"path=server_access_file.txt,status=500"},
         "http",
         STOPPED,
         "state: FAILED_SERVER_ACCESS"},
        {"torrent file beyond the body cap",
         {"path=torrents/,oversize=70000000"},
         "torrent",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        {"torrent file garbage",
         {"path=torrents/packs/world,garbage"},
         "torrent",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        // Archives over HTTP: a CDN at fault is left for the update server; both at fault end the run.
        // (Archives this small come over one connection; a range is asked for when it resumes.)
        {"CDN ignores the range of a resumed connection",
         {"on=cdn,path=binaries/packs/world.zip,method=GET,drop=100000,times=1",
          "on=cdn,path=binaries/packs/world.zip,ranges=ignore"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"CDN answers a resumed connection with the wrong range",
         {"on=cdn,path=binaries/packs/world.zip,method=GET,drop=100000,times=1",
          "on=cdn,path=binaries/packs/world.zip,ranges=wrong"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"CDN redirects to http",
         {"on=cdn,path=binaries/,redirect=http"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"CDN answers 500", {"on=cdn,path=binaries/,status=500"}, "http", CAN_PLAY, "state: CAN_PLAY"},
        {"connections dropped mid-body, three times",
         {"path=binaries/,method=GET,drop=100000,times=3"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"both mirrors announce a longer archive",
         {"path=binaries/packs/world.zip,length=4096"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        {"both mirrors lack an archive",
         {"path=binaries/packs/world.zip,status=404"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR"},
        // Hostile archives: the entries are refused or ignored, the game is installed all the same.
        {"game folder entries with ..",
         {"path=binaries/packs/gamedir.zip,archive=dotdot"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"game folder entries with absolute names",
         {"path=binaries/packs/gamedir.zip,archive=absolute"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY"},
        {"game folder entries named as the launcher's files",
         {"path=binaries/packs/gamedir.zip,archive=own-files"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY",
         "Refused zip entry: settings.ini"},
        {"game folder with code beside the launcher (qt.conf, DLLs, tools, Windows name forms)",
         {"path=binaries/packs/gamedir.zip,archive=code-beside"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY",
         "Refused zip entry: qt.conf"},
        {"pack archive with entries beside the pack",
         {"path=binaries/packs/world.zip,archive=own-files"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY",
         "Ignored zip entry: settings.ini"},
        {"pack archive with entries with ..",
         {"path=binaries/packs/sounds.zip,archive=dotdot"},
         "http",
         CAN_PLAY,
         "state: CAN_PLAY",
         "Ignored zip entry: ../escaped-dotdot.txt"},
        {"game folder declaring more than the disk holds",
         {"path=binaries/packs/gamedir.zip,archive=bomb-declared"},
         "http",
         FILE_ACCESS,
         "state: FILEACCESS_ERROR",
         "the disk is full",
         true},
        // The entry is refused as soon as it inflates past its declared size and its partial file
        // dropped: the pack stays as it was, never verifies, and the unattended run gives up.
        {"pack inflating far beyond its declared size",
         {"path=binaries/packs/world.zip,archive=bomb"},
         "http",
         CRITICAL,
         "gave up: the game still needs an update after 3 rounds",
         "inflates beyond its declared",
         true},
        // The pack's name twice in its archive is a damaged archive, whatever the two hold: never ready
        // to play with what the second entry left, and no digest remembered for it.
        {"pack archive holding its pack, then an empty pack of the same name",
         {"path=binaries/packs/world.zip,archive=twice"},
         "http",
         CRITICAL,
         "gave up: the game still needs an update after 3 rounds",
         "appears more than once"},
        {"pack archive holding its pack in two halves of the same name",
         {"path=binaries/packs/world.zip,archive=split"},
         "http",
         CRITICAL,
         "gave up: the game still needs an update after 3 rounds",
         "appears more than once"},
        // Every round "succeeds" and the pack never verifies: unattended, the run gives up.
        {"pack archive garbage",
         {"path=binaries/packs/world.zip,garbage"},
         "http",
         CRITICAL,
         "gave up: the game still needs an update after 3 rounds"},
        {"game folder file inflating far beyond its declared size",
         {"path=binaries/packs/gamedir.zip,archive=bomb"},
         "http",
         CRITICAL,
         "state: CRITICAL_ERROR",
         "",
         true},
    };
    for (const auto& row : cases)
        run_case(row);
    std::cout << "[ figures  ] hostile inputs tried: " << m_tried << " of " << cases.size() << "\n";
}

// A patch archive that can never be applied (here garbage on both mirrors) does not fail every start the
// same way: the failure is remembered and the next plan takes the pack's whole archive.
TEST_F(HostileInputTest, APatchThatCannotBeAppliedIsFollowedByTheWholePack)
{
    releases.publish(1);
    serve();
    const fs::path root = m_scratch / "patched";
    ASSERT_EQ(update(root, "http").status, CAN_PLAY);
    releases.publish(2);
    serve();
    set_faults({"path=binaries/patches/,garbage"});
    auto outcome = update(root, "http", std::chrono::seconds(180));
    ASSERT_TRUE(outcome.status.has_value()) << outcome.describe();
    EXPECT_NE(worker_log(root).find("Failed patch, the next update takes the whole pack"), std::string::npos)
        << worker_log(root);
    // Each run may meet one more pack's patch first (the worker ends at a failure); each such pack is
    // then taken whole. The release changes fewer packs than this bound.
    for (int run = 0; run < 3 && outcome.status != CAN_PLAY; ++run)
        outcome = update(root, "http", std::chrono::seconds(180));
    ASSERT_EQ(outcome.status, CAN_PLAY) << outcome.describe();
    expect_converged(root);
}

// Two programs never update one root at once: a second tarnwick-cli on a root that one is updating is
// refused as a file access error naming the root's lock, and touches nothing.
TEST_F(HostileInputTest, SecondProgramOnARootIsRefusedWhileTheFirstUpdatesIt)
{
    releases.publish(1);
    serve();
    // The first run waits on its archives.
    set_faults({"path=binaries/,stall=60"});
    const fs::path root = m_scratch / "shared_root";
    fs::create_directories(root);
    write_file(root / LAUNCHER_FILE, "the launcher's own build\n");
    CliRun first(update_argv(root, "http"), update_env(), m_scratch / "first.txt");
    ASSERT_TRUE(
        first.wait_until([&] { return first.output().find("state: UPDATE_GAME") != std::string::npos; },
                         std::chrono::seconds(120)))
        << first.output();

    const auto second = update(root, "http", std::chrono::seconds(60));
    ASSERT_TRUE(second.status.has_value()) << second.describe();
    EXPECT_EQ(*second.status, FILE_ACCESS) << second.describe();
    EXPECT_NE(second.out.find("denied: " + (root / "launcher.lock").string()), std::string::npos)
        << second.describe();
    EXPECT_EQ(read_file(root / LAUNCHER_FILE), "the launcher's own build\n");
    const auto first_processes = process_tree(first.pid());
    first.kill9();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto any_alive = [&] {
        return std::any_of(first_processes.begin(), first_processes.end(), process_alive);
    };
    while (any_alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Gone with its holder, the lock lets the next run through.
    set_faults({});
    const auto third = update(root, "http");
    EXPECT_EQ(third.status, CAN_PLAY) << third.describe();
}

// A launcher key of small order would let one forged signature pass for any build: a settings file that
// names one is refused before anything runs.
TEST_F(HostileInputTest, DegenerateLauncherKeyIsRefusedBeforeAnythingRuns)
{
    releases.publish(1);
    serve();
    auto settings = nlohmann::json::parse(read_file(m_scratch / "build_settings.json"));
    settings["launcher_public_key"] = "0100000000000000000000000000000000000000000000000000000000000000";
    write_file(m_scratch / "degenerate_settings.json", settings.dump());
    auto env = update_env();
    env["TARNWICK_BUILD_SETTINGS"] = (m_scratch / "degenerate_settings.json").string();
    const fs::path root = m_scratch / "degenerate_root";
    fs::create_directories(root);
    write_file(root / LAUNCHER_FILE, "the launcher's own build\n");
    CliRun run(update_argv(root, "http"), env, m_scratch / "degenerate.txt");
    const auto status = run.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << run.output();
    EXPECT_EQ(*status, CRITICAL) << run.output();
    EXPECT_NE(run.output().find("\"launcher_public_key\" is a degenerate Ed25519 key"), std::string::npos)
        << run.output();
    EXPECT_FALSE(fs::exists(root / "packs")) << "nothing of the update ran";
    EXPECT_EQ(read_file(root / LAUNCHER_FILE), "the launcher's own build\n");
}

// A signed launcher build is taken only as the version its signed manifest names, newer than the running
// one: a server that puts an older signed build back is refused, unless the publisher marked it a rollback
// with the key, and a rollback reaches only the launchers up to the bound it was signed with.
TEST_F(HostileInputTest, OlderSignedLauncherIsTakenOnlyAsARollbackMarkedByThePublisher)
{
    releases.publish(1);
    const fs::path key = m_scratch / "signing.pem";
    ASSERT_EQ(run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()})
                  .exit_status,
              0);
    // The launcher files of an older build, signed, published with the game (no other change).
    const auto publish_launcher = [&](int version, const std::string& replaces_at_most) {
        std::vector<std::string> argv{TW_PUBLISH_EXE,
                                      "--content",
                                      releases.content(1).string(),
                                      "--version",
                                      std::to_string(version),
                                      "--tree",
                                      releases.tree().string(),
                                      "--announce",
                                      ports.announce_url(),
                                      "--launcher",
                                      TW_CLI_EXE,
                                      "--launcher-version",
                                      "1.0.0.1",
                                      "--signing-key",
                                      key.string()};
        if (!replaces_at_most.empty())
            argv.insert(argv.end(), {"--launcher-rollback", "--replaces-at-most", replaces_at_most});
        const auto published = run_process(argv);
        EXPECT_EQ(published.exit_status, 0) << published.err;
        const auto at = published.out.find("public key ");
        return at == std::string::npos ? std::string() : published.out.substr(at + 11, 64);
    };
    const std::string public_key = publish_launcher(2, "");
    ASSERT_EQ(public_key.size(), 64u);
    serve();
    auto settings = nlohmann::json::parse(read_file(m_scratch / "build_settings.json"));
    settings["launcher_public_key"] = public_key;
    write_file(m_scratch / "signed_settings.json", settings.dump());
    auto env = update_env();
    env["TARNWICK_BUILD_SETTINGS"] = (m_scratch / "signed_settings.json").string();

    const auto run_on = [&](const std::string& name) {
        const fs::path root = m_scratch / name;
        fs::create_directories(root);
        write_file(root / LAUNCHER_FILE, "the launcher's own build\n");
        CliRun run(update_argv(root, "http"), env, m_scratch / (name + ".txt"));
        const auto status = run.wait(std::chrono::seconds(180));
        if (!status)
            run.kill9();
        return std::make_tuple(root, status, run.output());
    };
    // Compared, not printed: a replaced launcher is a whole executable.
    const auto kept_own_build = [](const fs::path& root) {
        return read_file(root / LAUNCHER_FILE) == "the launcher's own build\n";
    };
    {
        const auto [root, status, out] = run_on("rollback_root");
        ASSERT_TRUE(status.has_value()) << out;
        EXPECT_EQ(*status, CRITICAL) << out;
        EXPECT_NE(read_file(root / "launcher.log").find("Invalid manifest: version 1.0.0.1 does not replace"),
                  std::string::npos);
        EXPECT_TRUE(kept_own_build(root)) << "the launcher was replaced";
    }
    // A rollback published for launchers up to 1.0.1 is replayed against this later one.
    publish_launcher(3, "1.0.1");
    {
        const auto [root, status, out] = run_on("replayed_root");
        ASSERT_TRUE(status.has_value()) << out;
        EXPECT_EQ(*status, CRITICAL) << out;
        EXPECT_NE(read_file(root / "launcher.log").find("(a rollback of versions up to 1.0.1)"),
                  std::string::npos)
            << read_file(root / "launcher.log");
        EXPECT_TRUE(kept_own_build(root)) << "the launcher was replaced";
    }
    std::string running = run_process({TW_CLI_EXE, "version"}).out;
    running.erase(running.find_last_not_of("\r\n") + 1);
    publish_launcher(4, running);
    {
        const auto [root, status, out] = run_on("withdrawn_root");
        ASSERT_TRUE(status.has_value()) << out;
        EXPECT_EQ(*status, 4) << out << "the launcher is replaced by the withdrawn-to build";
        EXPECT_TRUE(read_file(root / LAUNCHER_FILE) == read_file(TW_CLI_EXE));
    }
}

} // namespace
} // namespace tw::test
