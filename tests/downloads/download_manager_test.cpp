// The download facade: the system choice, both preparations, forwarding, the game version.
#include "core/downloads/download_manager.h"
#include "core/downloads/torrent_manager.h"
#include "core/web/head_probes.h"
#include "downloads/download_test_support.h"
#include "downloads/https_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fmt/chrono.h>

namespace tw::download_manager {
namespace {

// Checks the download facade over both of its preparations, with the system choice, the mirror
// addresses, the size probe and the torrent fetch supplied as lambdas. options() ties those
// lambdas to fixture fields, so a test sets a field such as m_use_new, builds a manager, calls it,
// and then reads in m_probed and m_fetched what was asked for. The torrent manager behind the
// facade is the real one. Real servers run only in the HTTP test, which follows two archives from
// the list to the zip directory.
class DownloadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_zip_dir);
        std::filesystem::create_directories(m_torrents_dir);
    }

    // The lambdas read the fixture's fields each time they are called, so m_fetch_result may
    // change after the manager is built. The two directories and m_ca_file are taken over at this
    // call, so they must have their final values before it.
    DownloadManagerOptions options()
    {
        DownloadManagerOptions result;
        result.torrents_dir = m_torrents_dir;
        result.zip_dir = m_zip_dir;
        result.use_new_download_system = [this] { return m_use_new; };
        result.mirrors = [this] { return std::pair{m_cdn_url, m_server_url}; };
        result.get_urls_and_sizes = [this](const std::vector<std::string>& uris) {
            m_probed = uris;
            return m_triples;
        };
        // Writes one file per requested name, flat in the torrents directory:
        // "patches/1-2/base_1-2.patch.torrent" becomes "base_1-2.patch.torrent" there. The files
        // are written even when m_fetch_result reports a failure, so a failing test turns on the
        // result alone.
        result.download_torrent_files = [this](const std::vector<std::string>& files) {
            m_fetched = files;
            for (const auto& file : files)
                test::write_file(m_torrents_dir / std::filesystem::path(file).filename(), "torrent");
            return m_fetch_result;
        };
        result.ca_file = m_ca_file;
        return result;
    }

    // Declared first because the two paths below are built from it, and m_torrents from those
    // paths. Members are initialised in this order and destroyed in reverse.
    test::ScratchDir m_scratch;
    std::filesystem::path m_torrents_dir = m_scratch / "temp" / "torrents";
    std::filesystem::path m_zip_dir = m_scratch / "temp" / "zip";
    bool m_use_new = false;
    std::string m_cdn_url = "https://127.0.0.1:1/";
    std::string m_server_url = "https://127.0.0.1:2/";
    std::string m_ca_file;
    std::vector<web_utils::UrlAndSize> m_triples;
    std::vector<std::string> m_probed;
    std::vector<std::string> m_fetched;
    // Three answers are possible: true, false and no value. The torrent test sets the last two in
    // turn.
    std::optional<bool> m_fetch_result = true;
    torrent_manager::TorrentManager m_torrents{{m_torrents_dir, m_zip_dir, "{}"}};
};

// The checks use has_value() because an empty optional, meaning no answer, differs from an answer
// of false. The two progress records differ only in their percentage, 0 against 100.
TEST_F(DownloadManagerTest, BeforeAnyListTheTorrentTransferAnswers)
{
    DownloadManager manager(m_torrents, options());
    EXPECT_FALSE(manager.uses_new_download_system());
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(manager.stop().has_value()); // the torrent transfer has no session yet
    EXPECT_FALSE(manager.complete_status().has_value());
    EXPECT_FALSE(manager.is_finished_success().has_value());
    EXPECT_EQ(manager.get_download_resume_progress(), (DownloadProgress{0, 0, 0, "0", "--:--:--"}));
    EXPECT_EQ(manager.get_download_finished_progress(), (DownloadProgress{100, 0, 0, "0", "--:--:--"}));
}

TEST_F(DownloadManagerTest, TorrentPreparationKeepsThisListsArchivesOnly)
{
    // One file for each fate: the old torrent has to go, base.zip matches the list entry
    // "packs/base" and stays, and other.zip matches no entry and goes.
    test::write_file(m_torrents_dir / "old.torrent", "old");
    test::write_file(m_zip_dir / "base.zip", "kept");
    test::write_file(m_zip_dir / "other.zip", "stale");
    DownloadManager manager(m_torrents, options());

    const std::vector<std::string> list{"packs/base", "patches/1-2/base_1-2.patch"};
    manager.init_download_list(list);

    EXPECT_EQ(manager.get_download_list(), list);
    EXPECT_FALSE(std::filesystem::exists(m_torrents_dir / "old.torrent"));
    EXPECT_EQ(test::read_file(m_zip_dir / "base.zip"), "kept");
    EXPECT_FALSE(std::filesystem::exists(m_zip_dir / "other.zip"));
    // The fetch is asked for the list entries with their directories and ".torrent" added, while
    // the torrent manager gets the flat paths of the files that arrived.
    EXPECT_EQ(m_fetched,
              (std::vector<std::string>{"packs/base.torrent", "patches/1-2/base_1-2.patch.torrent"}));
    EXPECT_EQ(m_torrents.torrent_list(),
              (std::vector<std::filesystem::path>{m_torrents_dir / "base.torrent",
                                                  m_torrents_dir / "base_1-2.patch.torrent"}));
    EXPECT_TRUE(m_probed.empty());

    // A false answer and an empty one must both raise the same error. The manager is reused, since
    // its lambda reads m_fetch_result at the call, and ADD_FAILURE lets the loop go on to the
    // second value.
    for (const std::optional<bool> failed : {std::optional<bool>(false), std::optional<bool>()}) {
        m_fetch_result = failed;
        try {
            manager.init_download_list(list);
            ADD_FAILURE() << "a failed fetch must fail the preparation";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Failed download_torrent_files");
        }
    }
}

TEST_F(DownloadManagerTest, HttpSystemDownloadsThroughTheFacade)
{
    test::ScratchDir certificates_dir;
    const auto certificates = test::make_test_certificates(certificates_dir.path());
    test::FileServer cdn(certificates);
    test::FileServer server(certificates);
    // The addresses and the CA file have to be in place before options() and init_download_list()
    // use them.
    m_cdn_url = cdn.base_url();
    m_server_url = server.base_url();
    m_ca_file = certificates.ca_file.string();
    const std::string base = test::random_bytes(300000, 1);
    const std::string patch = test::random_bytes(200000, 2);
    // Each archive lies on one server only, so both arrive only if the second mirror is tried for
    // the patch.
    cdn.put("binaries/packs/base.zip", base);
    server.put("binaries/patches/1-2/base_1-2.patch.zip", patch);
    m_triples = {{"binaries/packs/base.zip", "", "300000"},
                 {"binaries/patches/1-2/base_1-2.patch.zip", "", "200000"}};
    // The name is in the list, yet the HTTP preparation removes the file, where the torrent
    // preparation would keep it.
    test::write_file(m_zip_dir / "base.zip", "an earlier run's archive is not reused");
    test::write_file(m_torrents_dir / "old.torrent", "old");
    m_use_new = true;

    DownloadManager manager(m_torrents, options());
    manager.init_download_list({"packs/base", "patches/1-2/base_1-2.patch"});
    EXPECT_TRUE(manager.uses_new_download_system());
    EXPECT_FALSE(std::filesystem::exists(m_zip_dir / "base.zip"));
    EXPECT_FALSE(std::filesystem::exists(m_torrents_dir / "old.torrent"));
    EXPECT_EQ(m_probed, (std::vector<std::string>{"binaries/packs/base.zip",
                                                  "binaries/patches/1-2/base_1-2.patch.zip"}));
    EXPECT_TRUE(m_fetched.empty());
    EXPECT_EQ(manager.init_session(), std::optional<bool>(true));
    EXPECT_EQ(manager.complete_status(), std::optional<bool>(true)); // idle: nothing alive, nothing queued

    test::Recorder recorder;
    manager.download_packs(recorder.progress(), recorder.apply());

    // Success is asked for only now: the idle system above already reported a complete status
    // before a single byte had moved.
    EXPECT_EQ(manager.is_finished_success(), std::optional<bool>(true));
    EXPECT_EQ(recorder.applied_counts(),
              (std::map<std::string, int>{{"base.zip", 1}, {"base_1-2.patch.zip", 1}}));
    EXPECT_EQ(test::read_file(m_zip_dir / "base.zip"), base);
    EXPECT_EQ(test::read_file(m_zip_dir / "base_1-2.patch.zip"), patch);
    // 300000 + 200000 bytes are less than one megabyte, so the whole number is 0.
    EXPECT_EQ(manager.get_total_size_MB(), 0);
    EXPECT_EQ(manager.get_download_finished_progress(), (DownloadProgress{100, 0, 0, "0", "--:--:--"}));
    EXPECT_EQ(manager.stop(), std::optional<bool>(true));
    EXPECT_FALSE(manager.is_running());
}

TEST_F(DownloadManagerTest, GameVersionAndItsCallback)
{
    test::LogCapture log({"scripts.tools.download_manager"});
    DownloadManager manager(m_torrents, options());
    int calls = 0;
    manager.set_version_change_callback([&] { ++calls; });
    EXPECT_EQ(manager.game_version(), "-");
    EXPECT_EQ(manager.game_version_updated(), "-");

    const std::int64_t stamp = 1700000000;
    manager.set_game_version("42", stamp);
    EXPECT_EQ(manager.game_version(), "42");
    // The expected text goes through the same local time conversion, so the check holds in
    // whatever time zone the test runs.
    const std::string expected =
        fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(static_cast<std::time_t>(stamp)));
    EXPECT_EQ(manager.game_version_updated(), expected);
    EXPECT_EQ(calls, 1);

    manager.set_game_version("43"); // no time: the last update time stays
    EXPECT_EQ(manager.game_version(), "43");
    EXPECT_EQ(manager.game_version_updated(), expected);
    EXPECT_EQ(calls, 2);

    // An empty version is refused: the old one stays, the callback count remains at 2, and one log
    // line tells of it.
    manager.set_game_version("");
    EXPECT_EQ(manager.game_version(), "43");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.count("set_game_version called with empty version"), 1);

    // An exception from the callback must not reach the caller of set_game_version(). The new
    // version is kept and the message goes to the log.
    manager.set_version_change_callback([] { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(manager.set_game_version("44"));
    EXPECT_EQ(manager.game_version(), "44");
    EXPECT_EQ(log.count("version callback failed: boom"), 1);
}

} // namespace
} // namespace tw::download_manager
