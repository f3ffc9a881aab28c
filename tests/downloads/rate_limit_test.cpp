// The player's transfer limits on loopback: a 20 MiB archive under 2000 KB/s takes its time over the
// HTTP system (one limit shared by every connection) and over BitTorrent; the shown speed stays near
// the limit; a change reaches a running download at once.
#include "core/config/build_settings.h"
#include "core/downloads/download_manager.h"
#include "core/downloads/torrent_manager.h"
#include "core/web/head_probes.h"
#include "downloads/download_test_support.h"
#include "downloads/https_fixture.h"
#include "downloads/torrent_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tw::download_manager {
namespace {

using Clock = std::chrono::steady_clock;

// 20971520 bytes, which take 10.24 s at the 2048000 bytes per second that LIMIT_KBPS stands for.
constexpr std::size_t BIG_BYTES = 20 * 1048576;
constexpr int LIMIT_KBPS = 2000;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the limit allows at best, less a fifth for the burst at the start and rounding.
double least_seconds(std::size_t bytes, int kbps)
{
    // For 20 MiB at 2000 KB/s this is 0.8 * 20971520 / 2048000, about 8.2 s. `kbps` must not be 0,
    // the value for no limit, since the division would then give infinity.
    return 0.8 * static_cast<double>(bytes) / static_cast<double>(kbps_to_bytes(kbps));
}

// The shown speed (megabits per second) never far above the limit: once the first second has passed
// it is measured over whole seconds.
void expect_speeds_near_limit(const std::vector<DownloadProgress>& records, int kbps)
{
    // 2000 KB/s become 2048000 * 8 / 1048576 = 15.625 megabits, in the same unit as the speed
    // text, so the bound below is 31.25.
    const double limit_megabits = static_cast<double>(kbps_to_bytes(kbps)) * 8 / 1048576;
    int moving = 0;
    // The first two records are skipped because no settled rate stands behind them. With fewer
    // than three records the loop doesn't run, `moving` stays 0 and the last check fails.
    for (std::size_t i = 2; i < records.size(); ++i) {
        const double speed = std::stod(records[i].speed);
        EXPECT_LE(speed, 2 * limit_megabits) << "record " << i << ": " << records[i].speed;
        moving += speed > 0 ? 1 : 0;
    }
    EXPECT_GT(moving, 2) << "speeds were shown while the archive arrived";
}

class RateLimitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both folders must exist before a test runs: the torrent test copies its torrent file
        // straight into m_torrents_dir.
        std::filesystem::create_directories(m_zip_dir);
        std::filesystem::create_directories(m_torrents_dir);
    }

    DownloadManagerOptions http_options(const test::FileServer& cdn, const test::FileServer& server,
                                        std::vector<web_utils::UrlAndSize> triples)
    {
        DownloadManagerOptions result;
        result.torrents_dir = m_torrents_dir;
        result.zip_dir = m_zip_dir;
        result.use_new_download_system = [] { return true; };
        // The lambda holds copies of the two URLs, CDN first, so the options don't refer to the
        // servers themselves.
        result.mirrors = [cdn_url = cdn.base_url(), server_url = server.base_url()] {
            return std::pair{cdn_url, server_url};
        };
        // The requested paths are ignored and the same triples come back for any list, so a test
        // must pass triples that match its init_download_list call.
        result.get_urls_and_sizes = [triples](const std::vector<std::string>&) { return triples; };
        // The loopback servers' certificate is signed by this run-time CA, which no system store
        // knows.
        result.ca_file = m_certificates.ca_file.string();
        return result;
    }

    // Members are initialized in the order they are declared, and the paths below are built from
    // m_scratch, so it has to stay first.
    test::ScratchDir m_scratch;
    std::filesystem::path m_torrents_dir = m_scratch / "temp" / "torrents";
    std::filesystem::path m_zip_dir = m_scratch / "temp" / "zip";
    test::ScratchDir m_certificates_dir;
    // Needs m_certificates_dir, so it must be declared after it. One certificate serves both file
    // servers of a test.
    test::TestCertificates m_certificates = test::make_test_certificates(m_certificates_dir.path());
};

TEST_F(RateLimitTest, HttpArchivesShareOneLimit)
{
    // Two archives at once, each on several ranged connections: the limit holds for their sum.
    test::FileServer cdn(m_certificates);
    test::FileServer server(m_certificates);
    // Different seeds give the two archives different bytes, so the comparisons at the end would
    // notice one stored under the other's name.
    const std::string first = test::random_bytes(BIG_BYTES / 2, 3);
    const std::string second = test::random_bytes(BIG_BYTES / 2, 4);
    cdn.put("binaries/packs/first.zip", first);
    cdn.put("binaries/packs/second.zip", second);
    const std::string half = std::to_string(BIG_BYTES / 2);
    // The download manager takes this one by reference, so it is declared first and destroyed
    // last.
    torrent_manager::TorrentManager torrents({m_torrents_dir, m_zip_dir, "{}"});
    DownloadManager manager(torrents, http_options(cdn, server,
                                                   {{"binaries/packs/first.zip", "", half},
                                                    {"binaries/packs/second.zip", "", half}}));
    manager.set_rate_limits({LIMIT_KBPS, 0});
    manager.init_download_list({"packs/first", "packs/second"});
    // Comparing with a filled optional makes an empty result fail as well as a false one.
    ASSERT_EQ(manager.init_session(), std::optional<bool>(true));

    test::Recorder recorder;
    // The clock starts after init_session, so preparation doesn't count towards the time the limit
    // is judged by.
    const auto start = Clock::now();
    manager.download_packs(recorder.progress(), recorder.apply());
    const double elapsed = seconds_since(start);

    EXPECT_EQ(manager.is_finished_success(), std::optional<bool>(true));
    EXPECT_EQ(test::read_file(m_zip_dir / "first.zip"), first);
    EXPECT_EQ(test::read_file(m_zip_dir / "second.zip"), second);
    // With a limit of its own each 10 MiB archive would be done in about 5.1 s, side by side.
    // Reaching 8.2 s is possible only if both draw on one limit.
    EXPECT_GE(elapsed, least_seconds(BIG_BYTES, LIMIT_KBPS));
    expect_speeds_near_limit(recorder.records(), LIMIT_KBPS);
}

TEST_F(RateLimitTest, HttpLimitLiftedDuringTheDownloadTakesEffectAtOnce)
{
    test::FileServer cdn(m_certificates);
    test::FileServer server(m_certificates);
    const std::string archive = test::random_bytes(4 * 1048576, 5);
    cdn.put("binaries/packs/slow.zip", archive);
    torrent_manager::TorrentManager torrents({m_torrents_dir, m_zip_dir, "{}"});
    DownloadManager manager(torrents,
                            http_options(cdn, server, {{"binaries/packs/slow.zip", "", "4194304"}}));
    // 4194304 bytes at 16384 per second are 256 s.
    manager.set_rate_limits({16, 0}); // 4 MiB would take over four minutes
    manager.init_download_list({"packs/slow"});
    ASSERT_EQ(manager.init_session(), std::optional<bool>(true));

    test::Recorder recorder;
    const auto start = Clock::now();
    // download_packs blocks until the transfer ends, so it runs on its own thread while this one
    // changes the limit.
    std::thread download([&] { manager.download_packs(recorder.progress(), recorder.apply()); });
    // Three records show that the download is under way, so the change below hits a running
    // transfer and not its preparation.
    ASSERT_TRUE(recorder.wait_for_records(3));
    manager.set_rate_limits({0, 0});
    download.join();

    // 60 s lie far below the 256 s of the old limit, so the test passes only if the running
    // download picked up the new one.
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_EQ(manager.is_finished_success(), std::optional<bool>(true));
    EXPECT_EQ(test::read_file(m_zip_dir / "slow.zip"), archive);
}

TEST_F(RateLimitTest, TorrentDownloadUnderTheLimitAndTheSessionCarriesBoth)
{
    test::ScratchDir seed_dir;
    // The port is needed before the tracker exists, because the announce URL is written into the
    // torrent and the tracker's whitelist needs the torrent's hash.
    const int port = test::free_loopback_port();
    const std::string announce = "http://127.0.0.1:" + std::to_string(port) + "/announce";
    std::filesystem::create_directories(m_scratch / "made");
    const auto archive = test::make_archive(seed_dir.path(), "big.zip", BIG_BYTES, 6);
    const auto torrent = test::make_torrent(archive, announce, m_scratch / "made");
    test::Tracker tracker(m_scratch / "tracker", port, {torrent.info_hash});
    // The seeder has no upload limit of its own, so only the manager's limit slows the transfer.
    test::Seeder seeder({torrent}, seed_dir.path());
    // A client that asks the tracker before the seeder has announced would be told of no peer.
    ASSERT_TRUE(seeder.wait_announced());
    std::filesystem::copy_file(torrent.torrent_file, m_torrents_dir / torrent.torrent_file.filename());

    torrent_manager::TorrentManager manager(
        {m_torrents_dir, m_zip_dir, config::build_settings().torrent_settings_json});
    // This class takes bytes per second, download first and then upload, while the download
    // manager's limits are in KB/s.
    manager.set_rate_limits(kbps_to_bytes(LIMIT_KBPS), kbps_to_bytes(64));
    manager.init_torrent_list({"packs/big.zip.torrent"});
    ASSERT_TRUE(manager.init_session());
    // The seeding of finished archives is held to the upload limit by the same session.
    EXPECT_EQ(manager.session_rate_limits(), std::pair(kbps_to_bytes(LIMIT_KBPS), kbps_to_bytes(64)));

    test::Recorder recorder;
    const auto start = Clock::now();
    manager.download_packs(recorder.progress(), recorder.apply());
    const double elapsed = seconds_since(start);

    EXPECT_EQ(manager.complete_status(), std::optional<bool>(true));
    EXPECT_EQ(test::read_file(m_zip_dir / "big.zip"), test::read_file(archive));
    EXPECT_GE(elapsed, least_seconds(torrent.size, LIMIT_KBPS));
    expect_speeds_near_limit(recorder.records(), LIMIT_KBPS);

    manager.set_rate_limits(0, 0);
    EXPECT_EQ(manager.session_rate_limits(), (std::pair<std::int64_t, std::int64_t>(0, 0)));
}

TEST(RateList, IndicesAndRates)
{
    struct Case
    {
        std::int64_t index;
        int kbps;
    };
    // Indices outside the list are clamped to its ends: -4 gives the first rate, 0, and 12 gives
    // the last, 5000.
    for (const Case& c : {Case{0, 0}, Case{1, 16}, Case{8, 2000}, Case{9, 5000}, Case{-4, 0}, Case{12, 5000}})
        EXPECT_EQ(rate_of_index(c.index), c.kbps) << c.index;
    EXPECT_EQ(index_of_rate(2000), 8);
    // A rate that isn't in the list maps to index 0, not to its nearest neighbour.
    EXPECT_EQ(index_of_rate(1999), 0);
    EXPECT_EQ(kbps_to_bytes(16), 16384);
    EXPECT_EQ(kbps_to_bytes(0), 0);
}

} // namespace
} // namespace tw::download_manager
