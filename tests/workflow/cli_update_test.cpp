// tarnwick-cli update as a child process: its state lines, progress lines and exit statuses.
#include "workflow/update_server.h"

#include "core/common/zip.h"
#include "downloads/download_test_support.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace tw::test {
namespace {

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

class CliUpdateTest : public ::testing::Test
{
protected:
    ProcessResult run_update(const std::vector<std::string>& extra, const std::string& server_url,
                             bool key_gated = false)
    {
        nlohmann::json settings = {{"default_server_urls", {server_url}}, {"default_cdn_url", server_url}};
        if (key_gated) // the server opens only with a key this folder does not hold
            settings["key_servers"] = {
                {{"digest", std::string(64, 'a')}, {"server_url", server_url}, {"cdn_url", server_url}}};
        const fs::path overrides = m_dir / "settings.json";
        write_file(overrides, settings.dump());
        std::vector<std::string> argv = {TW_CLI_EXE, "update", "--root", (m_dir / "root").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ProcessOptions options;
        options.env = {{"TARNWICK_BUILD_SETTINGS", overrides.string()}, {"SSL_CERT_FILE", m_ca}};
        return run_process(argv, options);
    }

    ScratchDir m_dir;
    std::string m_ca;
};

// An empty root folder is brought to the ready state with every pack as published; a second run finds
// it current by the quick check and downloads nothing.
TEST_F(CliUpdateTest, EmptyRootReachesCanPlay)
{
    UpdateServer server;
    const Release release{{{"core", random_bytes(3 << 20, 21)}, {"maps", random_bytes(1 << 20, 22)}},
                          {{"game/readme.txt", "hello"}}};
    server.publish(release, 1);
    server.start();
    m_ca = server.ca_file().string();

    const auto first = run_update({}, server.base_url());
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    const auto states = lines_starting(first.out, "state: ");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "CHECK_SERVER_ACCESS_BY_KEY");
    EXPECT_EQ(states.back(), "CAN_PLAY");
    EXPECT_NE(std::find(states.begin(), states.end(), "UPDATE_GAME"), states.end());
    const auto progress = lines_starting(first.out, "progress: UPDATE_GAME ");
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find(" worker "), std::string::npos);
    for (const auto& [pack, bytes] : release.packs)
        EXPECT_EQ(md5_hex(read_file(m_dir / "root" / "packs" / (pack + ".tw"))), md5_hex(bytes)) << pack;

    const auto second = run_update({"--system", "http"}, server.base_url());
    ASSERT_EQ(second.exit_status, 0) << second.out << second.err;
    const auto again = lines_starting(second.out, "state: ");
    EXPECT_EQ(std::find(again.begin(), again.end(), "UPDATE_GAME"), again.end());
    EXPECT_EQ(again.back(), "CAN_PLAY");

    // A forced verification hashes every pack and settles again.
    const auto forced = run_update({"--force-verify"}, server.base_url());
    ASSERT_EQ(forced.exit_status, 0) << forced.out << forced.err;
    const auto forced_states = lines_starting(forced.out, "state: ");
    EXPECT_NE(std::find(forced_states.begin(), forced_states.end(), "FORCE_VERIFY_GAME_VERSION"),
              forced_states.end());
    EXPECT_EQ(forced_states.back(), "CAN_PLAY");
}

// An install of the previous version is brought up by the patch chain of its changed pack only.
TEST_F(CliUpdateTest, OlderInstallIsPatched)
{
    UpdateServer server;
    Release release{{{"core", random_bytes(2 << 20, 41)}, {"maps", random_bytes(1 << 20, 42)}},
                    {{"game/readme.txt", "one"}}};
    server.publish(release, 1);
    for (const char* pack : {"core", "maps", "gamedir"})
        common::extract_zip(server.pack_archive(pack), m_dir / "root" / "packs");
    std::string& core = release.packs["core"];
    core.replace(4096, 8192, random_bytes(8192, 43));
    server.publish(release, 2);
    server.start();
    m_ca = server.ca_file().string();

    const auto result = run_update({}, server.base_url());
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    for (const auto& [pack, bytes] : release.packs)
        EXPECT_EQ(md5_hex(read_file(m_dir / "root" / "packs" / (pack + ".tw"))), md5_hex(bytes)) << pack;
    const std::string worker_log = read_file(m_dir / "root" / "launcher_updater.log");
    EXPECT_NE(worker_log.find("apply_patch: core, core_"), std::string::npos);
    EXPECT_EQ(worker_log.find("maps"), std::string::npos); // current: neither downloaded nor touched
}

// A newer launcher on the server: downloaded, checked, swapped in at the root folder's launcher name,
// and not started; the run ends with its own status. Declining stops before the download.
TEST_F(CliUpdateTest, SelfUpdateSwapsTheLauncherWithoutStartingIt)
{
    const fs::path build = m_dir / "new_launcher";
    write_file(build, "#!/bin/sh\necho new launcher\n");
    UpdateServer server;
    server.publish({{{"core", random_bytes(1 << 20, 51)}}, {{"game/readme.txt", "x"}}}, 1, build, "9.9.9.9");
    server.start();
    m_ca = server.ca_file().string();
    const fs::path launcher = m_dir / "root" / "Tarnwick Launcher";
    fs::create_directories(launcher.parent_path());
    write_file(launcher, "old launcher");

    const auto declined = run_update({"--no-update"}, server.base_url());
    EXPECT_EQ(declined.exit_status, 3) << declined.out << declined.err;
    EXPECT_EQ(lines_starting(declined.out, "state: ").back(), "ASK_DOWNLOAD_LAUNCHER");
    EXPECT_EQ(read_file(launcher), "old launcher");

    const auto result = run_update({}, server.base_url());
    ASSERT_EQ(result.exit_status, 4) << result.out << result.err;
    const auto states = lines_starting(result.out, "state: ");
    const std::vector<std::string> tail(states.end() - 4, states.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ASK_DOWNLOAD_LAUNCHER", "DOWNLOAD_LAUNCHER", "UPDATE_LAUNCHER",
                                              "NEED_SHUTDOWN"}));
    EXPECT_FALSE(lines_starting(result.out, "progress: DOWNLOAD_LAUNCHER ").empty());
    EXPECT_EQ(read_file(launcher), read_file(build));
    EXPECT_FALSE(fs::exists(m_dir / "root" / "packs" / "core.tw"));
}

struct RoadCase
{
    const char* name;
    bool server;
    bool key_gated;
    bool trusted; // the run trusts the server's certificate
    std::vector<std::string> args;
    int exit_status;
    const char* last_state;
};

void PrintTo(const RoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliRoadTest : public CliUpdateTest, public ::testing::WithParamInterface<RoadCase>
{};

// The roads that stop before any download: a "no" to the update, a key the server refuses, a
// certificate not trusted, no server, no server but offline. An accepted certificate takes the road
// without the server: nothing is fetched from a server that cannot prove who it is, and no report.
TEST_P(CliRoadTest, StopsWhereTheAnswerSays)
{
    const RoadCase& c = GetParam();
    std::unique_ptr<UpdateServer> server;
    std::string url = "https://127.0.0.1:1/";
    if (c.server) {
        server = std::make_unique<UpdateServer>();
        server->publish({{{"core", random_bytes(1 << 20, 31)}}, {{"game/readme.txt", "x"}}}, 1);
        server->put("server_access_file.txt", "2");
        server->put("launcher/launcher_version_file.txt", "1.0.2.127");
        server->start();
        url = server->base_url();
        if (c.trusted)
            m_ca = server->ca_file().string();
    }
    const auto result = run_update(c.args, url, c.key_gated);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    EXPECT_EQ(lines_starting(result.out, "refused: ").size(), c.key_gated ? 1u : 0u);
    const auto all_states = lines_starting(result.out, "state: ");
    EXPECT_EQ(std::count(all_states.begin(), all_states.end(), "FAILED_VERIFY_SSL"), c.trusted ? 0 : 1);
    if (c.args.size() == 1 && c.args[0] == "--accept-unverified") {
        ASSERT_GE(all_states.size(), 2u);
        const std::vector<std::string> tail(all_states.end() - 2, all_states.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"FAILED_VERIFY_SSL", "CAN_PLAY"}));
        EXPECT_EQ(std::find(all_states.begin(), all_states.end(), "VERIFY_GAME_VERSION"), all_states.end());
    }
    const auto states = lines_starting(result.out, "state: ");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), c.last_state);
    EXPECT_FALSE(fs::exists(m_dir / "root" / "packs" / "core.tw"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CliRoadTest,
    ::testing::Values(RoadCase{"no_update", true, false, true, {"--no-update"}, 3, "ASK_UPDATE_GAME"},
                      RoadCase{"key_refused", true, true, true, {}, 3, "CHECK_SERVER_ACCESS_BY_KEY"},
                      RoadCase{"unverified", true, false, false, {}, 3, "FAILED_VERIFY_SSL"},
                      RoadCase{
                          "unverified_accepted", true, false, false, {"--accept-unverified"}, 0, "CAN_PLAY"},
                      RoadCase{"no_server", false, false, true, {}, 3, "FAILED_SERVER_ACCESS"},
                      RoadCase{"offline", false, false, true, {"--offline"}, 0, "CAN_PLAY"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tw::test
