// The whole update road, end to end: releases published with tarnwick-publish, served by
// tarnwick-devserver, installed into game roots by `tarnwick-cli update` through both download systems,
// then brought from the first release to the last through patch chains.
#include "e2e/devserver_process.h"
#include "e2e/install_checks.h"
#include "e2e/release_fixture.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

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

class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!cli_can_update())
            GTEST_SKIP() << "this build's tarnwick-cli has no 'update' subcommand";
        // The launcher's hosts, moved to the ports this test's dev server took.
        write_file(m_scratch / "build_settings.json",
                   launcher_hosts_settings(ports, ports.server_url(), ports.cdn_url()));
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
        expect_installed(releases, root, 2);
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
    expect_installed(releases, root, 1);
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
        expect_installed(releases, this_root, 3);
        EXPECT_EQ(update_rounds(result.out), 1);

        // Each patch of the chains was applied exactly once by the worker, and no other.
        ASSERT_FALSE(find_file(this_root, "launcher_updater.log").empty())
            << "no launcher_updater.log in " << this_root;
        EXPECT_EQ(applied_patches(this_root), expected_patches);
    }
}

} // namespace
} // namespace tw::test
