// The launcher against the web server an operator deploys: releases published with tarnwick-publish,
// served by a stock nginx with the configuration of config/nginx/ over HTTPS (HTTP/2 where the client
// offers it), installed by `tarnwick-cli update` through the HTTP download system and through BitTorrent
// whose only source is nginx as the torrents' web seed (the tracker knows no seeder).
#include "e2e/devserver_process.h"
#include "e2e/install_checks.h"
#include "e2e/nginx_process.h"
#include "e2e/release_fixture.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path SERVERS_CONF = fs::path(TW_SOURCE_DIR) / "config" / "nginx" / "tarnwick-servers.conf";
const fs::path TREE_RULES = fs::path(TW_SOURCE_DIR) / "config" / "nginx" / "tarnwick-tree.conf";

// One line of the access log (see NginxProcess::requests).
struct Request
{
    int port = 0;
    std::string method;
    std::string path;
    int status = 0;
    std::string range;
    std::string agent;
};

std::vector<Request> parse(const std::vector<std::string>& lines)
{
    std::vector<Request> requests;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        Request request;
        long long bytes = 0;
        fields >> request.port >> request.method >> request.path >> request.status >> bytes;
        const auto quoted = [&](std::size_t nth) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < 2 * nth + 1; ++i)
                at = line.find('"', at) + 1;
            return line.substr(at, line.find('"', at) - at);
        };
        request.range = quoted(0);
        request.agent = quoted(1);
        requests.push_back(request);
    }
    return requests;
}

// `count` free ports that are none of `taken`.
std::vector<int> other_free_ports(std::size_t count, const std::vector<int>& taken)
{
    while (true) {
        const auto ports = free_ports(count);
        if (std::none_of(ports.begin(), ports.end(), [&](int port) {
                return std::find(taken.begin(), taken.end(), port) != taken.end();
            }))
            return ports;
    }
}

class NginxUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(NGINX_EXE))
            << NGINX_EXE << " is missing: scripts/setup.sh installs it (Debian nginx-light)";
        // The update server and the CDN are nginx; the web site, statistics and echo services, which a
        // static server cannot be, stay the dev server's.
        write_file(m_scratch / "build_settings.json",
                   launcher_hosts_settings(ports, server_url(), cdn_url()));
    }

    std::string server_url() const { return "https://127.0.0.1:" + std::to_string(nginx_ports[0]) + "/"; }
    std::string cdn_url() const { return "https://127.0.0.1:" + std::to_string(nginx_ports[1]) + "/"; }

    // The dev server tracks the tree's torrents (whitelisted anew for each release) and seeds none; nginx
    // serves the tree with the dev server's certificate.
    void serve()
    {
        nginx.reset();
        devserver.reset();
        devserver = std::make_unique<DevServerProcess>(releases.tree(), m_scratch / "state", ports,
                                                       std::vector<std::string>{"--no-seeder"});
        const std::string servers = render_servers(
            read_file(SERVERS_CONF),
            {{"updates.example.com", nginx_ports[0]}, {"cdn.example.com", nginx_ports[1]}},
            devserver->certificate(), devserver->certificate_key(), releases.tree(), TREE_RULES);
        nginx = std::make_unique<NginxProcess>(servers, nginx_ports);
    }

    ProcessResult update(const fs::path& root, const std::string& system)
    {
        ProcessOptions options;
        options.env = {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "build_settings.json").string()},
                       {"SSL_CERT_FILE", devserver->cacert().string()}};
        return run_process({TW_CLI_EXE, "update", "--root", root.string(), "--system", system}, options);
    }

    // The requests nginx logged since `from` of them.
    std::vector<Request> requests_since(std::size_t from) const
    {
        auto lines = nginx->requests();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
        return parse(lines);
    }

    // Where the archives of `entries` ("packs/world", "patches/<label>/<pack>_<label>.patch") came from:
    // the CDN answered each with 206 to libtorrent's web seed (torrent) or to the launcher's own ranged
    // or whole GET after a HEAD (http).
    void expect_archives_from_cdn(const std::vector<Request>& requests, const std::set<std::string>& entries,
                                  const std::string& system)
    {
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry);
            const std::string path = "/binaries/" + entry + ".zip";
            bool head = false, body = false;
            for (const auto& request : requests) {
                if (request.path != path)
                    continue;
                EXPECT_EQ(request.port, nginx_ports[1]) << "an archive asked of the update server";
                EXPECT_TRUE(request.status == 200 || request.status == 206) << request.status;
                const bool from_web_seed = request.agent.starts_with("libtorrent/");
                EXPECT_EQ(from_web_seed, system == "torrent") << request.agent;
                head = head || request.method == "HEAD";
                body = body || (request.method == "GET" && (request.status == 206 || request.range == "-"));
            }
            EXPECT_TRUE(body) << "no GET of " << path;
            if (system == "http") {
                EXPECT_TRUE(head) << "no HEAD of " << path;
            }
        }
    }

    ScratchDir m_scratch;
    DevServerPorts ports;
    std::vector<int> nginx_ports = other_free_ports(2, ports.all());
    // 9 MiB packs: the HTTP system splits archives of 8 MiB and more into ranged connections.
    ReleaseFixture releases{m_scratch / "releases", 9.0, ports.announce_url(), cdn_url()};
    std::unique_ptr<DevServerProcess> devserver;
    std::unique_ptr<NginxProcess> nginx;
};

TEST_F(NginxUpdateTest, InstallsAnEmptyRootThroughEitherDownloadSystem)
{
    releases.publish(1);
    serve();
    const json packs_info = releases.packs_info();
    std::set<std::string> packs;
    for (const auto& [pack, info] : packs_info.items())
        packs.insert("packs/" + pack);

    for (const std::string system : {"torrent", "http"}) {
        SCOPED_TRACE(system);
        const std::size_t before = nginx->requests().size();
        const fs::path root = m_scratch / ("root_" + system);
        const auto result = update(root, system);
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err << nginx->error_log();
        EXPECT_NE(result.out.find("state: CAN_PLAY"), std::string::npos) << result.out;
        expect_installed(releases, root, 1);
        EXPECT_EQ(update_rounds(result.out), 1) << read_file(find_file(root, "launcher_updater.log"));

        const auto requests = requests_since(before);
        expect_archives_from_cdn(requests, packs, system);
        if (system == "http") {
            // The large archives came in ranged parts, each answered with exactly its range.
            const auto ranged = std::count_if(requests.begin(), requests.end(), [](const Request& request) {
                return request.status == 206 && request.range.starts_with("bytes=");
            });
            EXPECT_GE(ranged, 2 * 3) << "three archives of two parts at least";
        }
        for (const auto& request : requests)
            EXPECT_LT(request.status, 400) << request.method << " " << request.path;
    }
}

TEST_F(NginxUpdateTest, BringsTheFirstReleaseToTheNextThroughPatches)
{
    releases.publish(1);
    serve();
    const fs::path root = m_scratch / "root_torrent";
    const auto first = update(root, "torrent");
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err << nginx->error_log();
    expect_installed(releases, root, 1);
    std::map<std::string, std::string> installed_md5;
    for (const auto& item : fs::directory_iterator(root / "packs"))
        if (item.path().extension() == ".tw")
            installed_md5[item.path().stem().string()] = md5sum(item.path());
    const fs::path http_root = m_scratch / "root_http";
    fs::copy(root, http_root, fs::copy_options::recursive);

    releases.publish(2);
    serve();
    std::map<std::string, int> expected_patches;
    std::set<std::string> patch_entries;
    const json packs_info = releases.packs_info();
    for (const auto& [pack, info] : packs_info.items())
        for (const auto& patch : info.at("patches"))
            if (patch.at("src_pack_md5") == installed_md5[pack]) {
                const std::string label = patch.at("from_to").get<std::string>();
                expected_patches[pack + "_" + label] = 1;
                patch_entries.insert("patches/" + label + "/" + pack + "_" + label + ".patch");
            }
    // The demo content edits two packs from the first release to the second.
    ASSERT_GE(expected_patches.size(), 2u);

    for (const auto& [system, this_root] :
         std::map<std::string, fs::path>{{"torrent", root}, {"http", http_root}}) {
        SCOPED_TRACE(system);
        const std::size_t before = nginx->requests().size();
        const auto result = update(this_root, system);
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err << nginx->error_log();
        expect_installed(releases, this_root, 2);
        EXPECT_EQ(update_rounds(result.out), 1);
        EXPECT_EQ(applied_patches(this_root), expected_patches);
        expect_archives_from_cdn(requests_since(before), patch_entries, system);
    }
}

// Operators copy the configuration from docs/operators.md; the tests serve the files. They must be one text.
TEST(NginxConfiguration, TheReadmeShowsTheFilesTheTestsServe)
{
    const std::string readme = read_file(fs::path(TW_SOURCE_DIR) / "docs" / "operators.md");
    for (const auto& file : {SERVERS_CONF, TREE_RULES}) {
        SCOPED_TRACE(file.string());
        EXPECT_NE(readme.find(read_file(file)), std::string::npos)
            << "docs/operators.md does not show it as it is";
    }
}

} // namespace
} // namespace tw::test
