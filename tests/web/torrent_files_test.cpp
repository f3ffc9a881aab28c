// Torrent files: the launcher's own executable as the fetch worker, then the sequential fallback.
#include "core/web/torrent_files.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

// Runs the real launcher executable as the worker against a loopback server. The places are given
// in the order executable, torrent directory, zip directory, and both directories lie under the
// test's own directory.
class TorrentFilesTest : public WebTest
{
protected:
    TorrentFilesTest()
    {
        MemorySettings settings;
        make_urls().init_server(m_server->base_url(), settings);
        m_places = {TW_LAUNCHER_EXE, m_dir / "temp" / "torrents", m_dir / "temp" / "zip"};
    }

    // An empty text means only that nothing was thrown; the returned value is dropped, so tests
    // that need it call the function directly.
    std::string failure_of(const std::vector<std::string>& files)
    {
        try {
            (void)web_utils::download_torrent_files(files, m_places);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
    web_utils::TorrentFetchPlaces m_places;
};

} // namespace

TEST_F(TorrentFilesTest, WorkerFetchesEveryFileOnce)
{
    m_server->set("/torrents/packs/a.torrent", {.body = "torrent a"});
    m_server->set("/torrents/patches/1to2/b_1to2.patch.torrent", {.body = "torrent b"});
    const auto result =
        web_utils::download_torrent_files({"packs/a.torrent", "patches/1to2/b_1to2.patch.torrent"}, m_places);
    ASSERT_TRUE(result);
    // Two separate checks: the result holds a value, and that value is true.
    EXPECT_TRUE(*result);
    // Files are stored flat under the last part of their path, so
    // patches/1to2/b_1to2.patch.torrent lands beside a.torrent.
    EXPECT_EQ(read_file(m_places.torrents_dir / "a.torrent"), "torrent a");
    EXPECT_EQ(read_file(m_places.torrents_dir / "b_1to2.patch.torrent"), "torrent b");
    EXPECT_TRUE(std::filesystem::is_directory(m_places.zip_dir));
    // Two files and two requests: the fallback must not fetch again what the worker has already
    // delivered.
    EXPECT_EQ(m_server->requests().size(), 2u);
    // The worker's records reach the launcher's log.
    EXPECT_NE(log_text().find("torrents_url: " + m_server->base_url() + "torrents/, verify_ssl: True"),
              std::string::npos);
}

TEST_F(TorrentFilesTest, NotFoundInEveryWorkerAttemptThenInTheFallbackFails)
{
    EXPECT_EQ(failure_of({"packs/a.torrent"}), "Invalid response: None");
    // Three attempts by the worker and then three by the fallback.
    EXPECT_EQ(m_server->requests_for("/torrents/packs/a.torrent").size(), 6u);
    const std::string log = log_text();
    // This wording is the worker's alone, so it is counted three times although six requests
    // failed.
    EXPECT_EQ(count(log, "Failed downloader: Error status: " + m_server->base_url() +
                             "torrents/packs/a.torrent 404"),
              3u);
    EXPECT_EQ(count(log, "Max retries exceeded"), 2u); // the worker's and the fallback's
    EXPECT_FALSE(std::filesystem::exists(m_places.torrents_dir / "a.torrent"));
}

TEST_F(TorrentFilesTest, FallbackFetchesWhatTheWorkerCouldNot)
{
    tw::test::Reply missing{.status = 404};
    // Replies are handed out in order. The three 404s use up the worker's attempts, and the fourth
    // reply meets the first attempt of the fallback.
    m_server->set_sequence("/torrents/packs/a.torrent",
                           {missing, missing, missing, {.body = "late torrent"}});
    const auto result = web_utils::download_torrent_files({"packs/a.torrent"}, m_places);
    ASSERT_TRUE(result);
    EXPECT_EQ(read_file(m_places.torrents_dir / "a.torrent"), "late torrent");
}

TEST_F(TorrentFilesTest, FailuresThatNeverWriteAFile)
{
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    rogue->set("/torrents/packs/a.torrent", {.body = "rogue torrent"});
    m_server->set("/torrents/packs/empty.torrent", {.body = ""});

    // Switched-off verification does not reach torrent files.
    m_urls->verify_ssl = false;
    m_urls->TORRENTS_URL = rogue->base_url() + "torrents/";
    EXPECT_EQ(failure_of({"packs/a.torrent"}), "Invalid response: -1");
    EXPECT_FALSE(std::filesystem::exists(m_places.torrents_dir / "a.torrent"));

    // Back to the accepted certificate, so that the next case gets past the handshake and fails on
    // its content: an empty answer is no torrent.
    m_urls->TORRENTS_URL = m_server->base_url() + "torrents/";
    EXPECT_EQ(failure_of({"packs/empty.torrent"}).rfind("Invalid torrent_info: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_places.torrents_dir / "empty.torrent"));

    // The last part of the path becomes the file name, and ".." would name the parent directory.
    EXPECT_EQ(failure_of({"packs/.."}).rfind("Invalid torrent file name: ", 0), 0u);
    // An empty list is no error: nothing is thrown, but the result holds no value.
    EXPECT_FALSE(web_utils::download_torrent_files({}, m_places));
}

TEST_F(TorrentFilesTest, MissingWorkerExecutableFallsBack)
{
    // The worker cannot be started at all, so the single request counted below must come from the
    // fallback's first attempt.
    m_places.executable = m_dir / "no-such-launcher";
    m_server->set("/torrents/packs/a.torrent", {.body = "torrent a"});
    const auto result = web_utils::download_torrent_files({"packs/a.torrent"}, m_places);
    ASSERT_TRUE(result);
    EXPECT_EQ(read_file(m_places.torrents_dir / "a.torrent"), "torrent a");
    EXPECT_EQ(m_server->requests().size(), 1u);
}
