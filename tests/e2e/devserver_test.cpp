// tarnwick-devserver as the launcher and the demo meet it: HTTPS with its own CA, ranges and HEAD, a
// CDN that lacks files, the statistics server, news, echo, seeding, and a clean stop.
#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Test bytes that show up a shifted or misplaced piece. The i / 256 term moves each block of 256
// on by one: byte 0 is 0, byte 1 is 7919 & 0xff = 239, and byte 256 is 1 rather than 0 again. The
// sequence repeats only after 65536 bytes.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    return bytes;
}

// Each test gets its own tree and ports, but no running server: a test calls start itself, because
// the arguments differ and one test expects the start to fail.
class DevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(tree / "binaries" / "packs");
        fs::create_directories(tree / "binaries" / "patches" / "0001to0002");
        write_file(tree / "binaries" / "packs" / "world.zip", archive);
        write_file(tree / "binaries" / "patches" / "0001to0002" / "world_0001to0002.patch.zip", "patch");
        write_file(tree / "game_version_file.txt", "2");
        // The file really exists one level above the tree, so a 404 for ../secret.txt cannot be
        // put down to a missing file.
        write_file(m_scratch / "secret.txt", "outside the tree");
    }

    // The caller owns the server, and dropping the pointer stops it. Every call uses the same
    // ports and state directory, so one server has to be gone before the next is started.
    std::unique_ptr<DevServerProcess> start(const std::vector<std::string>& extra_args = {})
    {
        return std::make_unique<DevServerProcess>(tree, m_scratch / "state", ports, extra_args);
    }

    // The proxy settings of the environment are ignored, and the server's own CA is the one
    // trusted. Without -f curl exits with 0 even on a 404, so a test that cares about the HTTP
    // status must look at the code itself.
    ProcessResult curl(const DevServerProcess& server, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/usr/bin/curl",         "-sS", "--noproxy", "*", "--cacert",
                                      server.cacert().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    }

    // The status code of a GET.
    std::string status_of(const DevServerProcess& server, const std::string& url)
    {
        // Without --path-as-is curl would resolve the ../ parts before sending, and the server
        // would never see them. The body is thrown away, so the output is the bare code, such as
        // 404.
        return curl(server, {"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", url}).out;
    }

    // The order matters: tree is built from m_scratch, so m_scratch has to be declared first.
    ScratchDir m_scratch;
    fs::path tree = m_scratch / "tree";
    DevServerPorts ports;
    // 3145745 bytes: the extra 17 make the last piece a short one for any reader working in
    // power-of-two blocks above 16 bytes.
    const std::string archive = pattern(3 * 1024 * 1024 + 17);
};

TEST_F(DevServerTest, ServesTheTreeOverHttpsWithRangesAndHeadFromACaItWrites)
{
    const auto copy = m_scratch / "shipped" / "cacert.pem";
    // Nothing here creates the shipped folder, so the server has to make it for its copy. The
    // --cdn-lacks prefix makes the CDN port miss files that the update server still has.
    auto server = start({"--cacert", copy.string(), "--cdn-lacks", "binaries/patches/"});
    const std::string url = ports.server_url() + "binaries/packs/world.zip";

    const auto body = m_scratch / "body";
    ASSERT_EQ(curl(*server, {"-o", body.string(), url}).exit_status, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 3 MB strings.
    EXPECT_TRUE(read_file(body) == archive);

    // The headers go to standard output and the body to the file. Both ends of a range count, so
    // 1000000-1999999 is exactly 1000000 bytes, and the header must read "bytes
    // 1000000-1999999/3145745".
    const auto range = curl(*server, {"-D", "-", "-o", body.string(), "-r", "1000000-1999999", url});
    ASSERT_EQ(range.exit_status, 0) << range.err;
    EXPECT_NE(range.out.find(" 206"), std::string::npos) << range.out;
    EXPECT_NE(range.out.find("Content-Range: bytes 1000000-1999999/" + std::to_string(archive.size())),
              std::string::npos)
        << range.out;
    EXPECT_TRUE(read_file(body) == archive.substr(1000000, 1000000));

    const auto head = curl(*server, {"-I", url});
    EXPECT_NE(head.out.find("200"), std::string::npos) << head.out;
    EXPECT_NE(head.out.find("Content-Length: " + std::to_string(archive.size())), std::string::npos)
        << head.out;

    // The copy the launcher ships is the CA itself; a client without it refuses the certificate.
    EXPECT_EQ(read_file(copy), read_file(server->cacert()));
    const auto untrusted =
        run_process({"/usr/bin/curl", "-sS", "--noproxy", "*", "-o", "/dev/null", ports.server_url()});
    // 60 is curl's code for a certificate it cannot verify, which tells this apart from a server
    // that did not answer.
    EXPECT_EQ(untrusted.exit_status, 60) << untrusted.err;

    struct Case
    {
        std::string url;
        std::string status;
    };
    // The same patch is missing on the CDN port and present on the update server. A directory
    // below the root gives 404 rather than a listing, and both paths that climb out of the tree
    // give 404 as well.
    const std::vector<Case> cases{
        {ports.cdn_url() + "binaries/packs/world.zip", "200"},
        {ports.cdn_url() + "binaries/patches/0001to0002/world_0001to0002.patch.zip", "404"},
        {ports.server_url() + "binaries/patches/0001to0002/world_0001to0002.patch.zip", "200"},
        {ports.server_url() + "game_version_file.txt", "200"},
        {ports.server_url(), "200"}, // the launcher's reachability check of a server
        {ports.server_url() + "binaries/packs/missing.zip", "404"},
        {ports.server_url() + "binaries", "404"},
        {ports.server_url() + "../secret.txt", "404"},
        {ports.server_url() + "binaries/../../secret.txt", "404"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(*server, c.url), c.status) << c.url;
}

TEST_F(DevServerTest, StatisticsServerKeepsEveryReportAndAnswersSaved)
{
    auto server = start();
    std::string log = "[2026-12-15 20:00:00,000]\tlauncher\t[CRITICAL]\tlog_info: 1234\n";
    // The length is given because the text holds a zero byte, at which the plain constructor would
    // stop after "binary": 6 + 1 + 5 + 1 = 13. Together with \xff it checks that a report is kept
    // as raw bytes, not as text.
    log += std::string("binary\0bytes\xff", 13);
    write_file(m_scratch / "launcher.log", log);
    // --data-binary sends the file as it is, whereas -d would strip the line breaks and the stored
    // copy would no longer match.
    const auto log_reply = curl(*server, {"--data-binary", "@" + (m_scratch / "launcher.log").string(),
                                          ports.statistics_url() + "save_log?comp_id=1234"});
    EXPECT_EQ(log_reply.out, "saved");
    const std::string info = R"({"R0.25":"ip: \nEXE_PATH: /x\nLAUNCHER_VERSION: 1.0.2.127"})";
    const auto info_reply = curl(*server, {"-H", "Content-Type: application/json", "--data-binary", info,
                                           ports.statistics_url() + "save"});
    EXPECT_EQ(info_reply.out, "saved");

    std::vector<fs::path> stored;
    for (const auto& item : fs::directory_iterator(server->reports_dir()))
        stored.push_back(item.path());
    // Directory iteration has no fixed order. The checks below count on the log's file name
    // sorting before that of the later report.
    std::sort(stored.begin(), stored.end());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0].filename().string().find("save_log_1234"), std::string::npos);
    EXPECT_TRUE(read_file(stored[0]) == log);
    EXPECT_EQ(read_file(stored[1]), info);
    EXPECT_NE(server->output().find("POST /save_log?comp_id=1234 200"), std::string::npos);
}

TEST_F(DevServerTest, SiteServesNewsAndEchoServesTheCallersAddress)
{
    {
        // The inner block ends this server, and waits for it, before the second one below takes
        // over the same ports.
        auto server = start();
        for (const char* language : {"ru", "en"}) {
            const auto reply = curl(*server, {ports.site_url() + "launcher_news/" + language});
            const auto news = nlohmann::json::parse(reply.out).at("news");
            ASSERT_EQ(news.size(), 3u);
            for (const auto& item : news)
                for (const char* member : {"title", "url", "date"})
                    EXPECT_FALSE(item.at(member).get<std::string>().empty()) << member;
        }
        // The same five addresses that launcher_hosts_settings lists as echo services; the empty
        // path is the first of them.
        for (const char* path : {"", "ip2", "ip3", "ip4", "ip5"})
            EXPECT_EQ(curl(*server, {ports.echo_url() + path}).out, "127.0.0.1\n") << path;
        EXPECT_EQ(status_of(*server, ports.site_url() + "support/"), "200");
    }
    const std::string own =
        R"({"news": [{"title": "Only one", "url": "https://127.0.0.1/n", "date": "1.1"}]})";
    write_file(m_scratch / "news.json", own);
    auto server = start({"--news", (m_scratch / "news.json").string()});
    // A news file given on the command line must come back byte for byte, not parsed and written
    // anew.
    EXPECT_EQ(curl(*server, {ports.site_url() + "launcher_news/en"}).out, own);
}

TEST_F(DevServerTest, PrintsItsAddressesAndCtrlCStopsEveryServiceAndTheTracker)
{
    auto server = start();
    // Read straight after the start, so the addresses have to be in the output before the server
    // reports ready.
    const std::string output = server->output();
    for (const auto& url : {ports.server_url(), ports.cdn_url(), ports.site_url(), ports.statistics_url(),
                            ports.echo_url(), ports.announce_url()})
        EXPECT_NE(output.find(url), std::string::npos) << url << "\n" << output;
    for (int port : ports.all())
        EXPECT_TRUE(port_open(port)) << port;

    // Status 0 means the server handled the signal and exited by itself; death by SIGINT would
    // give -1. The process is already reaped when the ports are tried, so a port still open would
    // belong to something it left running.
    EXPECT_EQ(server->interrupt(), 0) << server->output();
    for (int port : ports.all())
        EXPECT_FALSE(port_open(port)) << port;
}

TEST_F(DevServerTest, RefusesToStartWithoutATreeOrOnATakenPort)
{
    // run_process returns the exit status, so the server has to give up by itself here instead of
    // waiting for a tree.
    const auto no_tree = run_process({TW_DEVSERVER_EXE, "--tree", (m_scratch / "none").string(), "--state",
                                      (m_scratch / "state").string()});
    EXPECT_EQ(no_tree.exit_status, 1);
    EXPECT_NE(no_tree.err.find("no server tree"), std::string::npos) << no_tree.err;

    // The test takes the CDN port itself and listens on it, and keeps the socket open until the
    // server has tried to start.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(ports.cdn));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    const auto taken =
        run_process({TW_DEVSERVER_EXE, "--tree", tree.string(), "--state", (m_scratch / "state").string(),
                     "--server-port", std::to_string(ports.server), "--cdn-port", std::to_string(ports.cdn),
                     "--tracker-port", std::to_string(ports.tracker)});
    ::close(fd);
    EXPECT_EQ(taken.exit_status, 1);
    EXPECT_NE(taken.err.find(std::to_string(ports.cdn)), std::string::npos) << taken.err;
    // The update server's port was free and was passed too, so this checks that a failure on one
    // port leaves no other service running.
    EXPECT_FALSE(port_open(ports.server));
}

// Every archive of a published tree comes through BitTorrent from the dev server's tracker and seeder,
// fetched by an independent client (aria2c) bound to loopback.
TEST(DevServerSwarmTest, SeedsEveryArchiveOfAPublishedTree)
{
    // Locals are destroyed in reverse order, so the server stops before the release tree and the
    // scratch directory go away. The ports come before the fixture because it takes the tracker's
    // address, and both versions are published before the server starts.
    ScratchDir scratch;
    DevServerPorts ports;
    ReleaseFixture releases(scratch / "releases", 0.25, ports.announce_url());
    releases.publish(1);
    releases.publish(2);
    DevServerProcess server(releases.tree(), scratch / "state", ports);

    std::vector<fs::path> torrents;
    for (const auto& item : fs::recursive_directory_iterator(releases.tree() / "torrents"))
        if (item.is_regular_file())
            torrents.push_back(item.path());
    ASSERT_GE(torrents.size(), 6u); // five packs of version 1, patches of version 2

    // With DHT, local discovery and peer exchange off, the tracker is the one way left to find a
    // peer. --seed-time=0 lets the client exit once it has everything, and the stop timeout ends a
    // download that gets no data for 60 s, so a silent seeder fails the test instead of hanging
    // it.
    std::vector<std::string> argv{"/usr/bin/aria2c",
                                  "-q",
                                  "--dir=" + (scratch / "download").string(),
                                  "--interface=127.0.0.1",
                                  "--disable-ipv6=true",
                                  "--enable-dht=false",
                                  "--enable-dht6=false",
                                  "--bt-enable-lpd=false",
                                  "--enable-peer-exchange=false",
                                  "--listen-port=" + std::to_string(free_port()),
                                  "--seed-time=0",
                                  "--bt-stop-timeout=60"};
    for (const auto& torrent : torrents)
        argv.push_back(torrent.string());
    const auto fetched = run_process(argv);
    ASSERT_EQ(fetched.exit_status, 0) << fetched.out << fetched.err;

    for (const auto& torrent : torrents) {
        // Only the last extension is dropped: patches/a.patch.torrent becomes patches/a.patch, and
        // appending ".zip" as text gives patches/a.patch.zip. A second replace_extension would
        // lose the ".patch".
        const fs::path entry = fs::relative(torrent, releases.tree() / "torrents").replace_extension();
        const fs::path archive = releases.tree() / "binaries" / (entry.string() + ".zip");
        // Downloads land side by side in one folder, so this lookup relies on archive names being
        // unique across the whole tree.
        const fs::path downloaded = scratch / "download" / archive.filename();
        ASSERT_TRUE(fs::exists(downloaded)) << downloaded;
        EXPECT_EQ(md5sum(downloaded), md5sum(archive)) << entry;
    }
}

} // namespace
} // namespace tw::test
