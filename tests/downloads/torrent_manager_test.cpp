// The torrent transfer against a real opentracker and a libtorrent seeder on 127.0.0.1.
#include "base/errors.h"
#include "core/config/build_settings.h"
#include "core/downloads/torrent_manager.h"
#include "downloads/download_test_support.h"
#include "downloads/torrent_fixture.h"
#include "support/scratch_dir.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tw::torrent_manager {
namespace {

using test::Recorder;

constexpr std::size_t ARCHIVE_BYTES = 3 * 1048576;

// Two real archives seeded through a real tracker; the launcher's folders beside them.
class TorrentManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_seed_dir);
        std::filesystem::create_directories(m_torrents_dir);
        std::filesystem::create_directories(m_zip_dir);
        std::filesystem::create_directories(m_made_dir);
        const int port = test::free_loopback_port();
        const std::string announce = "http://127.0.0.1:" + std::to_string(port) + "/announce";
        std::vector<std::string> hashes;
        for (const auto& [name, seed] : {std::pair{"alpha.zip", 1u}, std::pair{"beta_1-2.patch.zip", 2u}}) {
            const auto archive = test::make_archive(m_seed_dir, name, ARCHIVE_BYTES, seed);
            m_torrents.push_back(test::make_torrent(archive, announce, m_made_dir));
            hashes.push_back(m_torrents.back().info_hash);
        }
        m_tracker = std::make_unique<test::Tracker>(m_scratch / "tracker", port, hashes);
    }

    void start_seeder(int upload_rate_limit = 0)
    {
        m_seeder = std::make_unique<test::Seeder>(m_torrents, m_seed_dir, upload_rate_limit);
        ASSERT_TRUE(m_seeder->wait_announced());
    }

    // The torrent files as the server's fetch leaves them, and the list the facade hands over.
    std::vector<std::string> fetched_list()
    {
        for (const auto& torrent : m_torrents)
            std::filesystem::copy_file(torrent.torrent_file, m_torrents_dir / torrent.torrent_file.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        return {"packs/alpha.zip.torrent", "patches/1-2/beta_1-2.patch.zip.torrent"};
    }

    TorrentManagerOptions options() const
    {
        return {m_torrents_dir, m_zip_dir, config::build_settings().torrent_settings_json};
    }

    void expect_archives_arrived() const
    {
        for (const auto& torrent : m_torrents)
            EXPECT_EQ(test::read_file(m_zip_dir / torrent.name), test::read_file(m_seed_dir / torrent.name))
                << torrent.name;
    }

    static std::map<std::string, int> each_once() { return {{"alpha.zip", 1}, {"beta_1-2.patch.zip", 1}}; }

    test::ScratchDir m_scratch;
    std::filesystem::path m_seed_dir = m_scratch / "seed";
    std::filesystem::path m_made_dir = m_scratch / "made";
    std::filesystem::path m_torrents_dir = m_scratch / "temp" / "torrents";
    std::filesystem::path m_zip_dir = m_scratch / "temp" / "zip";
    std::vector<test::MadeTorrent> m_torrents;
    std::unique_ptr<test::Tracker> m_tracker;
    std::unique_ptr<test::Seeder> m_seeder;
};

TEST_F(TorrentManagerTest, FreshDownloadHandsOverEveryArchiveOnce)
{
    start_seeder();
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    EXPECT_EQ(manager.torrent_list(),
              (std::vector<std::filesystem::path>{m_torrents_dir / "alpha.zip.torrent",
                                                  m_torrents_dir / "beta_1-2.patch.zip.torrent"}));
    ASSERT_EQ(manager.init_session(), std::optional<bool>(true));
    EXPECT_FALSE(manager.complete_status().has_value());

    Recorder recorder;
    // The worker opens an archive the moment it is named: every byte must be on disk by then.
    std::vector<std::string> incomplete;
    const auto record_apply = recorder.apply();
    manager.download_packs(recorder.progress(), [&](const std::string& name) {
        if (test::read_file(m_zip_dir / name) != test::read_file(m_seed_dir / name))
            incomplete.push_back(name);
        record_apply(name);
    });

    EXPECT_EQ(manager.complete_status(), std::optional<bool>(true));
    EXPECT_FALSE(manager.is_running());
    EXPECT_TRUE(incomplete.empty()) << incomplete.front();
    EXPECT_EQ(recorder.applied_counts(), each_once());
    expect_archives_arrived();
    const auto records = recorder.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front(), download_manager::resume_progress());
    EXPECT_EQ(records.back().percent, 100);
    EXPECT_EQ(records.back().total, (2 * m_torrents[0].size) >> 20);
    EXPECT_EQ(manager.total_size_bytes(), m_torrents[0].size + m_torrents[1].size);
    for (const auto& record : records)
        EXPECT_LE(record.percent, 100);
    // Completion removes the torrents from the session; their files stay.
    EXPECT_EQ(manager.session_torrent_count(), 0u);
    EXPECT_TRUE(manager.torrent_list().empty());
}

// The speed on the bar is what arrives: read against the seeder's own count of the bytes it sent over
// the same time, through a limit that holds the transfer to a steady rate. A running average that ramps
// up from zero, or a rate over an interval assumed rather than measured, reads far below.
TEST_F(TorrentManagerTest, ShownSpeedMatchesTheBytesThatArrived)
{
    constexpr int LIMIT = 1024 * 1024;
    start_seeder(LIMIT);
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());

    struct Reading
    {
        std::chrono::steady_clock::time_point at;
        double shown; // bytes per second, from the speed text
        std::int64_t sent;
        std::int64_t percent;
        std::string time_left;
    };
    std::vector<Reading> readings;
    const auto sent = [&] {
        return m_seeder->uploaded(m_torrents[0].info_hash) + m_seeder->uploaded(m_torrents[1].info_hash);
    };
    manager.download_packs(
        [&](const download_manager::DownloadProgress& record) {
            readings.push_back({std::chrono::steady_clock::now(), std::stod(record.speed) * 1048576 / 8,
                                sent(), record.percent, record.time_left});
        },
        [](const std::string&) {});
    ASSERT_EQ(manager.complete_status(), std::optional<bool>(true));

    // The rounds in which bytes flowed the whole time: after the first measured interval, before the end.
    std::vector<Reading> steady;
    for (std::size_t i = 2; i + 1 < readings.size(); ++i)
        if (readings[i].percent < 100 && readings[i].sent > readings[i - 1].sent)
            steady.push_back(readings[i]);
    ASSERT_GE(steady.size(), 3u) << "the limit should hold the transfer for several rounds";
    double shown_sum = 0;
    for (const auto& reading : steady) {
        shown_sum += reading.shown;
        EXPECT_NE(reading.time_left, "--:--:--") << "bytes are missing and arriving";
    }
    const double shown_mean = shown_sum / static_cast<double>(steady.size());
    const Reading& before = readings[1];
    const Reading& last = steady.back();
    const double arrived = static_cast<double>(last.sent - before.sent) /
                           std::chrono::duration<double>(last.at - before.at).count();
    EXPECT_NEAR(shown_mean, arrived, arrived * 0.15) << "shown " << shown_mean << " B/s, arrived " << arrived;
}

// libtorrent stops a torrent it cannot write; the download must end as the file access failure it is,
// not wait below 100 % for ever.
TEST_F(TorrentManagerTest, AFullDiskEndsTheDownloadAsAnOsErrorNamingTheDisk)
{
    test::SmallDisk disk(m_zip_dir, 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    start_seeder();
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());

    Recorder recorder;
    try {
        manager.download_packs(recorder.progress(), recorder.apply());
        FAIL() << "the download of 6 MiB into 1 MiB succeeded";
    } catch (const OsError& error) {
        EXPECT_EQ(error.error_number(), ENOSPC);
        EXPECT_NE(std::string(error.what()).find("the disk is full"), std::string::npos) << error.what();
        EXPECT_EQ(std::filesystem::path(error.filename()).parent_path(), m_zip_dir) << error.filename();
    }
    EXPECT_TRUE(recorder.applied_counts().empty());
    manager.stop();
}

TEST_F(TorrentManagerTest, ArchiveAlreadyOnDiskIsHandedOverWithoutDownload)
{
    start_seeder();
    std::filesystem::copy_file(m_seed_dir / "alpha.zip", m_zip_dir / "alpha.zip");
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());

    Recorder recorder;
    manager.download_packs(recorder.progress(), recorder.apply());

    EXPECT_EQ(recorder.applied_counts(), each_once());
    EXPECT_EQ(m_seeder->uploaded(m_torrents[0].info_hash), 0);
    EXPECT_GT(m_seeder->uploaded(m_torrents[1].info_hash), 0);
    expect_archives_arrived();
}

TEST_F(TorrentManagerTest, PauseThenResumeAddsNothingTwiceAndKeepsTotals)
{
    start_seeder(512 * 1024); // slow enough to pause half-way
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());

    Recorder first;
    std::thread download([&] { manager.download_packs(first.progress(), first.apply()); });
    ASSERT_TRUE(first.wait_for_records(3)); // the start record and two rounds
    EXPECT_TRUE(manager.is_running());
    EXPECT_EQ(manager.pause_session(), std::optional<bool>(true));
    download.join();
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(manager.complete_status(), std::optional<bool>(false));
    EXPECT_EQ(manager.session_torrent_count(), 2u);
    const std::int64_t total_bytes = manager.total_size_bytes();
    const std::int64_t total_mb = manager.total_size_MB();

    m_seeder->set_upload_rate_limit(0);
    Recorder second;
    std::atomic<std::size_t> most_torrents{0};
    auto count_torrents = [&, forward = second.progress()](const download_manager::DownloadProgress& record) {
        most_torrents = std::max(most_torrents.load(), manager.session_torrent_count());
        forward(record);
    };
    manager.download_packs(count_torrents, second.apply());

    EXPECT_EQ(manager.complete_status(), std::optional<bool>(true));
    EXPECT_EQ(most_torrents.load(), 2u);
    EXPECT_EQ(manager.total_size_bytes(), total_bytes);
    EXPECT_EQ(second.records().back().total, total_mb);
    // The resumption goes on from where the bar stood: no zero record before the first round.
    ASSERT_FALSE(second.records().empty());
    EXPECT_EQ(second.records().front().total, total_mb);
    EXPECT_GE(second.records().front().downloaded, first.records().back().downloaded);
    std::map<std::string, int> handed_over = first.applied_counts();
    for (const auto& [name, count] : second.applied_counts())
        handed_over[name] += count;
    EXPECT_EQ(handed_over, each_once());
    expect_archives_arrived();
}

TEST_F(TorrentManagerTest, StopDuringDownloadRemovesTheTorrents)
{
    start_seeder(256 * 1024);
    TorrentManager manager(options());
    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());

    Recorder recorder;
    std::thread download([&] { manager.download_packs(recorder.progress(), recorder.apply()); });
    ASSERT_TRUE(recorder.wait_for_records(2));
    EXPECT_EQ(manager.stop(), std::optional<bool>(true));
    download.join();
    EXPECT_EQ(manager.complete_status(), std::optional<bool>(false));
    EXPECT_EQ(manager.session_torrent_count(), 0u);
    EXPECT_TRUE(manager.torrent_list().empty());
}

TEST_F(TorrentManagerTest, StopWithoutDownloadRemovesTheTorrentsAtOnce)
{
    TorrentManager manager(options());
    EXPECT_FALSE(manager.stop().has_value()); // no session yet
    EXPECT_FALSE(manager.pause_session().has_value());

    manager.init_torrent_list(fetched_list());
    ASSERT_TRUE(manager.init_session());
    EXPECT_EQ(manager.stop(), std::optional<bool>(true));
    EXPECT_EQ(manager.session_torrent_count(), 0u);
    EXPECT_TRUE(manager.torrent_list().empty());
}

// The worker can start on an archive only once all of it is there: the archives must arrive one after
// another in the list's order, not all together at the end. Sizes fall along the list, so archives
// sharing the seeder's limited upload would finish smallest, that is last in the list, first. A small
// archive (a patch) does not wait for its turn: last in the list, it arrives first.
TEST(TorrentQueueTest, ArchivesArriveInTheListsOrder)
{
    test::ScratchDir scratch;
    const auto seed_dir = scratch / "seed";
    const auto torrents_dir = scratch / "temp" / "torrents";
    const auto zip_dir = scratch / "temp" / "zip";
    for (const auto& folder : {seed_dir, torrents_dir, zip_dir, scratch / "made"})
        std::filesystem::create_directories(folder);
    const int port = test::free_loopback_port();
    const std::string announce = "http://127.0.0.1:" + std::to_string(port) + "/announce";
    const std::vector<std::pair<std::string, std::size_t>> archives = {{"gamma.zip", 3 * 1048576},
                                                                       {"alpha_1-2.patch.zip", 2 * 1048576},
                                                                       {"beta.zip", 3 * 1048576 / 2},
                                                                       {"delta_1-2.patch.zip", 64 * 1024}};
    std::vector<test::MadeTorrent> torrents;
    std::vector<std::string> hashes;
    std::vector<std::string> list;
    for (unsigned seed = 0; const auto& [name, bytes] : archives) {
        torrents.push_back(test::make_torrent(test::make_archive(seed_dir, name, bytes, ++seed), announce,
                                              scratch / "made"));
        hashes.push_back(torrents.back().info_hash);
        std::filesystem::copy_file(torrents.back().torrent_file,
                                   torrents_dir / torrents.back().torrent_file.filename());
        list.push_back("packs/" + name + ".torrent");
    }
    test::Tracker tracker(scratch / "tracker", port, hashes);
    test::Seeder seeder(torrents, seed_dir, 2 * 1048576);
    ASSERT_TRUE(seeder.wait_announced());

    TorrentManager manager({torrents_dir, zip_dir, config::build_settings().torrent_settings_json});
    manager.init_torrent_list(list);
    ASSERT_TRUE(manager.init_session());
    Recorder recorder;
    // What of the last queued archive had arrived when the first one was handed over.
    std::optional<std::uintmax_t> last_when_first;
    const auto record_apply = recorder.apply();
    manager.download_packs(recorder.progress(), [&](const std::string& name) {
        if (!last_when_first && name == archives.front().first) {
            std::error_code error;
            const auto size = std::filesystem::file_size(zip_dir / "beta.zip", error);
            last_when_first = error ? 0 : size;
        }
        record_apply(name);
    });

    EXPECT_EQ(recorder.applied(), (std::vector<std::string>{"delta_1-2.patch.zip", "gamma.zip",
                                                            "alpha_1-2.patch.zip", "beta.zip"}));
    ASSERT_TRUE(last_when_first);
    EXPECT_EQ(*last_when_first, 0u) << "the last archive was under way before the first was complete";
    for (const auto& torrent : torrents)
        EXPECT_EQ(test::read_file(zip_dir / torrent.name), test::read_file(seed_dir / torrent.name))
            << torrent.name;
}

TEST_F(TorrentManagerTest, FailuresOfPreparationAndDownload)
{
    test::LogCapture log({"scripts.tools.torrent_manager"});
    TorrentManager manager(options());
    Recorder recorder;
    EXPECT_THROW(
        {
            try {
                manager.download_packs(recorder.progress(), recorder.apply());
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid state, session is not initialized: None");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(manager.is_running());
    EXPECT_THROW(manager.set_settings(), std::runtime_error);

    EXPECT_FALSE(manager.init_session().has_value()); // empty torrent list
    EXPECT_EQ(log.count("Invalid torrent_list: []"), 1);

    std::filesystem::remove_all(m_torrents_dir);
    manager.init_torrent_list({"packs/alpha.zip.torrent"});
    EXPECT_TRUE(manager.torrent_list().empty());
    EXPECT_EQ(log.count("Invalid TORRENTS_DIR: " + m_torrents_dir.string()), 1);

    // A file that is no torrent ends the download as a failure, and the running flag drops.
    std::filesystem::create_directories(m_torrents_dir);
    test::write_file(m_torrents_dir / "alpha.zip.torrent", "not bencoded");
    manager.init_torrent_list({"packs/alpha.zip.torrent"});
    ASSERT_TRUE(manager.init_session());
    EXPECT_ANY_THROW(manager.download_packs(recorder.progress(), recorder.apply()));
    EXPECT_FALSE(manager.is_running());
    EXPECT_TRUE(recorder.applied().empty());
}

} // namespace
} // namespace tw::torrent_manager
