// The whole update road, end to end: releases published with tarnwick-publish, served by
// tarnwick-devserver, installed into game roots by `tarnwick-cli update` through both download systems,
// then brought from the first release to the last through patch chains.
#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tool lists its subcommands in its help, one per line ("  update   Bring a game root ...").
bool cli_can_update()
{
    const auto help = run_process({TW_CLI_EXE, "--help"});
    return help.out.find("\n  update ") != std::string::npos;
}

// The first file named `name` below `dir`, or an empty path.
fs::path find_file(const fs::path& dir, const std::string& name)
{
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.path().filename() == name)
            return item.path();
    return {};
}

// How many times the update ran "state: UPDATE_GAME": one round should bring everything.
int update_rounds(const std::string& output)
{
    int rounds = 0;
    for (std::size_t at = output.find("state: UPDATE_GAME\n"); at != std::string::npos;
         at = output.find("state: UPDATE_GAME\n", at + 1))
        ++rounds;
    return rounds;
}

std::string version_text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::to_string(value.get<long long>());
}

class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!cli_can_update())
            GTEST_SKIP() << "this build's tarnwick-cli has no 'update' subcommand";
        // The launcher's hosts, moved to the ports this test's dev server took.
        const json overrides{
            {"default_server_urls", {ports.server_url()}},
            {"default_cdn_url", ports.cdn_url()},
            {"key_servers", json::array()},
            {"site_url", ports.site_url()},
            {"support_url", ports.site_url() + "support/"},
            {"statistics_url", ports.statistics_url()},
            {"echo_services",
             {ports.echo_url(), ports.echo_url() + "ip2", ports.echo_url() + "ip3", ports.echo_url() + "ip4",
              ports.echo_url() + "ip5"}},
        };
        write_file(m_scratch / "build_settings.json", overrides.dump(2));
    }

    void serve()
    {
        server.reset();
        // The CDN lacks the patches, so the HTTP system also has to fall back to the update server.
        server =
            std::make_unique<DevServerProcess>(releases.tree(), m_scratch / "state", ports,
                                               std::vector<std::string>{"--cdn-lacks", "binaries/patches/"});
    }

    ProcessResult update(const fs::path& root, const std::string& system)
    {
        ProcessOptions options;
        options.env = {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "build_settings.json").string()},
                       {"SSL_CERT_FILE", server->cacert().string()}};
        return run_process({TW_CLI_EXE, "update", "--root", root.string(), "--system", system}, options);
    }

    // Every pack of the published list is on disk with its MD5, the record names the release, and
    // the game folder holds the published game client.
    void expect_installed(const fs::path& root, int version)
    {
        const json packs_info = releases.packs_info();
        for (const auto& [pack, info] : packs_info.items()) {
            const fs::path file = root / "packs" / (pack + ".tw");
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(md5sum(file), info.at("pack_md5").get<std::string>()) << pack;
        }

        const auto decoded =
            run_process({TW_CLI_EXE, "record", "decode", (root / "packs" / "user_packs_info").string()},
                        ProcessOptions{});
        ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
        const json record = json::parse(decoded.out);
        EXPECT_EQ(version_text(record.at("version")), std::to_string(version));
        std::set<std::string> recorded;
        for (const auto& pair : record.at("packs_list"))
            recorded.insert(pair.at(0).get<std::string>());
        std::set<std::string> published;
        for (const auto& [pack, info] : packs_info.items())
            published.insert(pack);
        EXPECT_EQ(recorded, published);
        std::set<std::string> game_files;
        for (const auto& pair : record.at("game_dir_list"))
            game_files.insert(pair.at(0).get<std::string>());
        EXPECT_TRUE(game_files.contains("game/x64/start_protected_game.exe"));

        // The game client of this release, as published (the bootstrapper stand-in names its version).
        const fs::path game = root / "game" / "x64" / "start_protected_game.exe";
        ASSERT_TRUE(fs::exists(game));
        EXPECT_EQ(read_file(game), read_file(releases.content(version) / "gamedir" / "game" / "x64" /
                                             "start_protected_game.exe"));
    }

    ScratchDir m_scratch;
    DevServerPorts ports;
    ReleaseFixture releases{m_scratch / "releases", 1.0, ports.announce_url()};
    std::unique_ptr<DevServerProcess> server;
};

TEST_F(UpdateTest, InstallsAnEmptyRootThroughEitherDownloadSystem)
{
    releases.publish(1);
    releases.publish(2);
    serve();
    for (const std::string system : {"torrent", "http"}) {
        SCOPED_TRACE(system);
        const fs::path root = m_scratch / ("root_" + system);
        const auto result = update(root, system);
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("state: CAN_PLAY"), std::string::npos) << result.out;
        expect_installed(root, 2);
        // Every archive arrives whole and is extracted at the first try: no second round of downloads.
        EXPECT_EQ(update_rounds(result.out), 1) << read_file(find_file(root, "launcher_updater.log"));
    }
    // A second run finds the root current and downloads nothing.
    const auto again = update(m_scratch / "root_torrent", "torrent");
    EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("state: ASK_UPDATE_GAME"), std::string::npos) << again.out;
}

TEST_F(UpdateTest, BringsTheFirstReleaseToTheLastThroughPatchChainsEachAppliedOnce)
{
    releases.publish(1);
    serve();
    const fs::path root = m_scratch / "root";
    const auto first = update(root, "torrent");
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    expect_installed(root, 1);
    std::map<std::string, std::string> installed_md5;
    for (const auto& item : fs::directory_iterator(root / "packs"))
        if (item.path().extension() == ".tw")
            installed_md5[item.path().stem().string()] = md5sum(item.path());
    // A second root at release 1 for the HTTP system.
    const fs::path http_root = m_scratch / "root_http";
    fs::copy(root, http_root, fs::copy_options::recursive);

    releases.publish(2);
    releases.publish(3);
    serve();

    // The chains the server's list offers from what is installed: the patches from the matching source on.
    const json packs_info = releases.packs_info();
    std::map<std::string, int> expected_patches; // "<pack>_<label>" -> applied once
    for (const auto& [pack, info] : packs_info.items()) {
        bool in_chain = false;
        for (const auto& patch : info.at("patches")) {
            in_chain =
                in_chain || (installed_md5.contains(pack) && patch.at("src_pack_md5") == installed_md5[pack]);
            if (in_chain)
                expected_patches[pack + "_" + patch.at("from_to").get<std::string>()] = 1;
        }
    }
    // The demo content edits one pack twice and another once: chains of two and of one patch.
    ASSERT_GE(expected_patches.size(), 3u);

    for (const auto& [system, this_root] :
         std::map<std::string, fs::path>{{"torrent", root}, {"http", http_root}}) {
        SCOPED_TRACE(system);
        const auto result = update(this_root, system);
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
        expect_installed(this_root, 3);
        EXPECT_EQ(update_rounds(result.out), 1);

        // Each patch of the chains was applied exactly once by the worker, and no other.
        const fs::path worker_log = find_file(this_root, "launcher_updater.log");
        ASSERT_FALSE(worker_log.empty()) << "no launcher_updater.log in " << this_root;
        std::istringstream log(read_file(worker_log));
        std::map<std::string, int> applied;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("last_name: ");
            if (at == std::string::npos)
                continue;
            const auto begin = at + std::string("last_name: ").size();
            const std::string name = line.substr(begin, line.find(" | ", begin) - begin);
            applied[name.substr(0, name.find(".patch"))] += 1;
        }
        EXPECT_EQ(applied, expected_patches);
    }
}

} // namespace
} // namespace tw::test
