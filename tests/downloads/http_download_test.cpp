// The HTTP download system against two real HTTPS servers on 127.0.0.1 (the CDN and the update server).
#include "base/errors.h"
#include "core/downloads/download_thread.h"
#include "core/downloads/http_download_system.h"
#include "core/downloads/segmented_downloader.h"
#include "downloads/download_test_support.h"
#include "downloads/https_fixture.h"
#include "support/scratch_dir.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::download_manager {
namespace {

using test::Recorder;

// Runs the HTTP download system, and in three tests the segmented downloader alone, against two
// loopback servers. A test publishes random archives, passes their URIs and announced sizes
// through prepare(), and calls download_packs(), on a second thread where it must act during the
// transfer. A held file stalls after its first chunk, which gives a fixed point to count, pause or
// stop before the gates open. Request counts, callback records, log lines and the bytes on disk
// are then compared. FILE_BYTES is four of the server's 256 KiB chunks, so a held file is caught
// incomplete.
constexpr std::size_t FILE_BYTES = 1048576;

// The certificates are made once for the suite, because each set takes several openssl runs;
// servers, directories and the system are new for each test. GoogleTest calls SetUpTestSuite()
// before it constructs the first fixture, so s_certificates is filled by the time the server
// members read it.
class HttpDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the directory's lifetime ends in TearDownTestSuite() and not
        // during static destruction.
        s_certificates_dir = new test::ScratchDir();
        s_certificates = test::make_test_certificates(s_certificates_dir->path());
    }
    static void TearDownTestSuite()
    {
        delete s_certificates_dir;
        s_certificates_dir = nullptr;
    }

    void SetUp() override
    {
        std::filesystem::create_directories(m_zip_dir);
        m_system.set_options({.zip_dir = m_zip_dir,
                              .cdn_url = m_cdn.base_url(),
                              .server_url = m_server.base_url(),
                              .ca_file = s_certificates.ca_file.string()});
    }

    // An archive "binaries/packs/<name>.zip" on the given servers; returns its URI.
    std::string publish(const std::string& name, std::size_t size, bool on_cdn, bool on_server)
    {
        const std::string uri = "binaries/packs/" + name + ".zip";
        // The seed comes from the number of archives published so far: 7 for the first, 8 for the
        // second. Contents therefore differ, and an archive stored under another one's name fails
        // expect_arrived().
        m_contents[uri] = test::random_bytes(size, static_cast<unsigned>(m_contents.size() + 7));
        if (on_cdn)
            m_cdn.put(uri, m_contents[uri]);
        if (on_server)
            m_server.put(uri, m_contents[uri]);
        return uri;
    }

    // The HEAD probes' answer for the URIs: their real sizes unless given.
    void prepare(const std::vector<std::string>& uris, const std::map<std::string, std::string>& sizes = {})
    {
        std::vector<web_utils::UrlAndSize> triples;
        for (const auto& uri : uris) {
            const auto given = sizes.find(uri);
            // A URI that was not published is announced with size "0". A size given by the test
            // replaces either figure.
            const auto size = m_contents.contains(uri) ? std::to_string(m_contents[uri].size()) : "0";
            triples.push_back({uri, m_cdn.base_url() + uri, given != sizes.end() ? given->second : size});
        }
        m_system.set_urls_and_sizes(triples);
    }

    void expect_arrived(const std::string& uri) const
    {
        // Archives land flat in the zip directory under their last path component. at() throws for
        // an unpublished URI, where operator[] would need a non-const map and add an empty entry.
        const auto name = std::filesystem::path(uri).filename();
        EXPECT_EQ(test::read_file(m_zip_dir / name), m_contents.at(uri)) << uri;
    }

    void expect_no_partial_files() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_zip_dir))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }

    // The expected value for applied_counts(), keyed by file name because the apply callback
    // receives that and not the URI. Comparing whole maps catches a missing archive, an extra one
    // and one handed over twice.
    static std::map<std::string, int> once_each(const std::vector<std::string>& uris)
    {
        std::map<std::string, int> counts;
        for (const auto& uri : uris)
            counts[std::filesystem::path(uri).filename().string()] = 1;
        return counts;
    }

    static inline test::ScratchDir* s_certificates_dir = nullptr;
    static inline test::TestCertificates s_certificates;

    test::ScratchDir m_scratch;
    std::filesystem::path m_zip_dir = m_scratch / "zip";
    test::FileServer m_cdn{s_certificates};
    test::FileServer m_server{s_certificates};
    std::map<std::string, std::string> m_contents;
    test::LogCapture m_log{{"scripts.tools.download_manager"}};
    // Declared last and so destroyed first, while the servers, the log capture and the zip
    // directory still exist.
    HttpDownloadSystem m_system;
};

TEST_F(HttpDownloadTest, FiveArchivesRunThreeAtATime)
{
    std::vector<std::string> uris;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        uris.push_back(publish(name, FILE_BYTES, true, true));
        // A held file keeps its download slot occupied, so the number of files requested shows how
        // many downloads run at once.
        m_cdn.hold(uris.back());
    }
    prepare(uris);
    EXPECT_EQ(m_system.get_total_size_MB(), 5);

    Recorder recorder;
    // download_packs() returns only when its loop ends, so it needs a thread of its own while the
    // test works the gates.
    std::thread download([&] { m_system.download_packs(recorder.progress(), recorder.apply()); });
    ASSERT_TRUE(m_cdn.wait_for_gets(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a wrong fourth start
    ASSERT_EQ(m_cdn.get_order().size(), 3u);
    EXPECT_TRUE(m_system.is_running());
    EXPECT_FALSE(m_system.complete_status());

    // Finishing the file requested first frees one slot, so exactly one more may start: four files
    // asked for, not five.
    m_cdn.open_gate(m_cdn.get_order()[0]);
    ASSERT_TRUE(m_cdn.wait_for_gets(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(m_cdn.get_order().size(), 4u);

    m_cdn.open_gate(m_cdn.get_order()[1]);
    ASSERT_TRUE(m_cdn.wait_for_gets(5));
    // The gates must open before the join, since the loop is still waiting for the held files.
    m_cdn.open_all_gates();
    download.join();

    EXPECT_TRUE(m_system.complete_status());
    EXPECT_FALSE(m_system.is_running());
    EXPECT_TRUE(m_system.is_finished_success());
    EXPECT_EQ(recorder.applied_counts(), once_each(uris));
    // The first record is the one that starts from zero; the pause test checks that a resumption
    // does not repeat it.
    EXPECT_EQ(recorder.records().front(), resume_progress());
    for (const auto& uri : uris) {
        expect_arrived(uri);
        EXPECT_EQ(m_server.get_count(uri), 0) << "the CDN had it";
    }
    expect_no_partial_files();
    EXPECT_EQ(m_log.count("Started download: "), 5);
    EXPECT_EQ(m_log.count("Download completed: "), 5);
}

TEST_F(HttpDownloadTest, PauseHoldsEverythingAndResumeGoesOnFromItsFigures)
{
    std::vector<std::string> uris;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        uris.push_back(publish(name, FILE_BYTES, true, false));
        m_cdn.hold(uris.back());
    }
    prepare(uris);

    Recorder recorder;
    std::thread first([&] { m_system.download_packs(recorder.progress(), recorder.apply()); });
    ASSERT_TRUE(m_cdn.wait_for_gets(3));
    // At this point three downloads are stalled in mid-file and two archives have not been
    // requested, so the pause meets both kinds.
    EXPECT_TRUE(m_system.pause_session());
    first.join(); // the loop ends on a pause
    // Still running although download_packs() has returned: a pause ends the loop but not the
    // downloads.
    EXPECT_TRUE(m_system.is_running());
    EXPECT_EQ(m_log.count("All downloads paused 3/3"), 1);

    // A released file does not arrive and nothing new starts while paused.
    m_cdn.open_gate(m_cdn.get_order()[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(m_cdn.get_order().size(), 3u);
    EXPECT_TRUE(recorder.applied().empty()) << m_log.text();

    // Taken while paused, so it separates old records from new. With 10 records, index 9 is the
    // last before the pause and index 10 the first of the resumption.
    const std::size_t before_resume = recorder.records().size();
    std::thread second([&] { m_system.download_packs({}, {}); }); // the first callbacks stay in use
    ASSERT_TRUE(recorder.wait_for_records(before_resume + 1));
    // No zero record on the bar: the resumption shows the total and what had arrived before the pause.
    ASSERT_GT(before_resume, 0u);
    const auto paused_at = recorder.records()[before_resume - 1];
    const auto resumed_at = recorder.records()[before_resume];
    EXPECT_NE(resumed_at, resume_progress());
    EXPECT_EQ(resumed_at.total, paused_at.total);
    EXPECT_GE(resumed_at.downloaded, paused_at.downloaded);
    m_cdn.open_all_gates();
    second.join();

    EXPECT_EQ(m_log.count("All downloads resumed 3/3"), 1);
    EXPECT_TRUE(m_system.is_finished_success());
    EXPECT_EQ(recorder.applied_counts(), once_each(uris));
    for (const auto& uri : uris)
        expect_arrived(uri);
    expect_no_partial_files();
}

TEST_F(HttpDownloadTest, ArchiveMissingOnBothMirrorsFailsAloneAndIsReported)
{
    // lost.zip is put on neither server, so both answer 404. good2 is only on the update server,
    // which shows the fallback still working beside the failure.
    const std::vector<std::string> uris{publish("good1", FILE_BYTES, true, true), "binaries/packs/lost.zip",
                                        publish("good2", FILE_BYTES, false, true)};
    prepare(uris);

    Recorder recorder;
    m_system.download_packs(recorder.progress(), recorder.apply());

    // Complete means that no work is left, not that it went well; the failure shows only in
    // is_finished_success().
    EXPECT_TRUE(m_system.complete_status());
    EXPECT_EQ(recorder.applied_counts(), (std::map<std::string, int>{{"good1.zip", 1}, {"good2.zip", 1}}));
    EXPECT_EQ(m_log.count("Download failed: binaries/packs/lost.zip | lost.zip - "), 1);
    EXPECT_FALSE(m_system.is_finished_success());
    EXPECT_EQ(m_log.count("[warning]\tnot finished: ['binaries/packs/lost.zip']"), 1);
    EXPECT_FALSE(std::filesystem::exists(m_zip_dir / "lost.zip"));
    expect_arrived(uris[0]);
    expect_arrived(uris[2]);
    expect_no_partial_files();
}

// This machine's own disk refusing the archive is no reason to try another mirror: the download ends
// as the OS error it is, and nothing half-written is left or renamed.
TEST_F(HttpDownloadTest, AFullDiskEndsTheDownloadAsAnOsErrorWithoutTryingFurtherMirrors)
{
    // The small file system covers the zip directory with 1 MiB of room, and the archive of 4 MiB
    // has to overrun it.
    test::SmallDisk disk(m_zip_dir, 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::vector<std::string> uris{publish("big", 4 * 1048576, true, true)};
    prepare(uris);

    Recorder recorder;
    // The error has to come out of download_packs() itself, unlike a missing archive, which is
    // logged while the call returns normally.
    try {
        m_system.download_packs(recorder.progress(), recorder.apply());
        FAIL() << "4 MiB fitted into 1 MiB";
    } catch (const OsError& error) {
        EXPECT_EQ(error.error_number(), ENOSPC);
        EXPECT_NE(std::string(error.what()).find("the disk is full"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(recorder.applied_counts().empty());
    // The update server holds the archive too, so a count of 0 proves that it was not asked for
    // it.
    EXPECT_EQ(m_server.get_count(uris[0]), 0);
    EXPECT_FALSE(std::filesystem::exists(m_zip_dir / "big.zip"));
    expect_no_partial_files();
}

TEST_F(HttpDownloadTest, FileOnlyOnTheUpdateServerComesFromThere)
{
    const std::string uri = publish("server_only", FILE_BYTES, false, true);
    prepare({uri});
    Recorder recorder;
    m_system.download_packs(recorder.progress(), recorder.apply());
    EXPECT_TRUE(m_system.is_finished_success());
    EXPECT_EQ(recorder.applied(), std::vector<std::string>{"server_only.zip"});
    // The server counts a GET only once it has found the file, so 0 here does not mean that the
    // CDN was left unasked: its 404 goes uncounted.
    EXPECT_EQ(m_cdn.get_count(uri), 0);
    // At least one, because a file may be fetched over several ranged connections and each is
    // counted.
    EXPECT_GE(m_server.get_count(uri), 1);
    expect_arrived(uri);
}

TEST_F(HttpDownloadTest, PercentFollowsTheAnnouncedSizesUncapped)
{
    const struct
    {
        // An empty or zero size gives nothing to divide by, and the percentage stays 0 to the end.
        // Against 1000 announced bytes, the first chunk of 262144 is already far above 100
        // percent.
        const char* announced;
        bool above_100;
    } cases[] = {{"", false}, {"0", false}, {"1000", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        // The name grows with m_contents, as size0, size1, size2, so each case has a file of its
        // own. The servers live through all the cases, which is why the wait below asks for as
        // many files as were published so far.
        const std::string uri =
            publish(std::string("size") + std::to_string(m_contents.size()), FILE_BYTES, true, false);
        m_cdn.hold(uri);
        prepare({uri}, {{uri, c.announced}});
        Recorder recorder;
        std::thread download([&] { m_system.download_packs(recorder.progress(), recorder.apply()); });
        // The first chunk has arrived: wait for two more records that carry it.
        ASSERT_TRUE(m_cdn.wait_for_gets(m_contents.size()));
        const std::size_t seen = recorder.records().size();
        ASSERT_TRUE(recorder.wait_for_records(seen + 2));
        m_cdn.open_gate(uri);
        download.join();
        std::int64_t highest = 0;
        for (const auto& record : recorder.records())
            highest = std::max(highest, record.percent);
        if (c.above_100)
            EXPECT_GT(highest, 100);
        else
            EXPECT_EQ(highest, 0);
        expect_arrived(uri);
    }
}

TEST_F(HttpDownloadTest, StopEndsEveryDownloadWithoutHandingAnythingOver)
{
    std::vector<std::string> uris;
    for (const char* name : {"a", "b", "c", "d"}) {
        uris.push_back(publish(name, FILE_BYTES, true, false));
        m_cdn.hold(uris.back());
    }
    prepare(uris);
    Recorder recorder;
    std::thread download([&] { m_system.download_packs(recorder.progress(), recorder.apply()); });
    // Three of the four archives have begun and the fourth waits for a slot, hence three "Stopped
    // download" lines below.
    ASSERT_TRUE(m_cdn.wait_for_gets(3));
    EXPECT_TRUE(m_system.stop());
    // The join comes before the gates open, so it is stop() that ends the transfers and not the
    // arrival of the rest.
    download.join();
    EXPECT_FALSE(m_system.is_running());
    EXPECT_EQ(m_log.count("Stopped download: "), 3);
    EXPECT_EQ(m_system.thread_counts().second, 0u);
    // Lets the server send what it held back; none of it may lead to an archive being handed over.
    m_cdn.open_all_gates();
    EXPECT_TRUE(recorder.applied().empty());
}

// The downloader alone: ranges split a large file over several connections; without them one does.
TEST_F(HttpDownloadTest, LargeFileUsesSeveralRangedConnections)
{
    const struct
    {
        // With ranges off the server answers chunked and without a length, so the size stays 0 and
        // one connection takes the whole file.
        bool ranges;
        bool several;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges);
        m_cdn.set_ranges(c.ranges);
        const std::string uri =
            publish("large" + std::to_string(m_contents.size()), 12 * FILE_BYTES, true, false);
        SegmentedDownloader downloader(
            {m_cdn.base_url() + uri, m_server.base_url() + uri}, m_zip_dir,
            {.timeout = 10, .connections = 4, .ca_file = s_certificates.ca_file.string()});
        downloader.start();
        // The size is read only after this wait, since it comes from the server's answer.
        downloader.wait_until_started();
        EXPECT_EQ(downloader.filesize(), c.ranges ? static_cast<std::int64_t>(12 * FILE_BYTES) : 0);
        ASSERT_TRUE(downloader.wait_finished(std::chrono::seconds(60)));
        EXPECT_TRUE(downloader.is_successful()) << ::testing::PrintToString(downloader.errors());
        // The bytes of all connections add up to exactly the file size, so no part was counted
        // twice.
        EXPECT_EQ(downloader.downloaded_bytes(), static_cast<std::int64_t>(12 * FILE_BYTES));
        expect_arrived(uri);
        if (c.several)
            EXPECT_GT(m_cdn.get_count(uri), 1);
        else
            EXPECT_EQ(m_cdn.get_count(uri), 1);
    }
}

// A pause closes ranged connections and nothing arrives while it lasts, even what the server sends at
// once; the resumption asks each connection for the rest of its range and the file is whole.
TEST_F(HttpDownloadTest, PausedRangedDownloadTakesNothingAndResumesFromItsRanges)
{
    const std::string uri = publish("ranged", 12 * FILE_BYTES, true, false);
    m_cdn.hold(uri);
    SegmentedDownloader downloader(
        {m_cdn.base_url() + uri}, m_zip_dir,
        {.timeout = 10, .connections = 3, .ca_file = s_certificates.ca_file.string()});
    downloader.start();
    downloader.wait_until_started();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Counts requests and not files: wait_for_gets() adds one per path, and here all three
    // requests are for the same path.
    while (m_cdn.get_count(uri) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_cdn.get_count(uri), 3);

    downloader.pause();
    // The server may send again while the pause lasts, so an unchanged byte count is the
    // downloader's doing and not the gate's.
    m_cdn.open_gate(uri);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a write under way at the pause ends
    const std::int64_t paused_at = downloader.downloaded_bytes();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(downloader.downloaded_bytes(), paused_at);
    // Less than the whole file shows that the pause struck in mid-transfer; otherwise the check
    // above would prove nothing.
    EXPECT_LT(paused_at, static_cast<std::int64_t>(12 * FILE_BYTES));
    EXPECT_FALSE(downloader.is_finished());

    downloader.resume();
    ASSERT_TRUE(downloader.wait_finished(std::chrono::seconds(60)));
    EXPECT_TRUE(downloader.is_successful()) << ::testing::PrintToString(downloader.errors());
    EXPECT_EQ(downloader.downloaded_bytes(), static_cast<std::int64_t>(12 * FILE_BYTES));
    expect_arrived(uri);
    EXPECT_GT(m_cdn.get_count(uri), 3) << "the connections were asked again for the rest of their ranges";
}

TEST_F(HttpDownloadTest, DownloaderRefusesAnUntrustedServerAndUnsafeNames)
{
    // The file does exist on the CDN, so the certificate is the only thing left to fail the
    // download.
    const std::string uri = publish("trusted", FILE_BYTES, true, false);
    // No CA given and none in the environment's bundle: the test certificate is not trusted.
    SegmentedDownloader untrusted({m_cdn.base_url() + uri}, m_zip_dir, {.ca_file = "/dev/null"});
    untrusted.start();
    ASSERT_TRUE(untrusted.wait_finished(std::chrono::seconds(60)));
    EXPECT_FALSE(untrusted.is_successful());
    EXPECT_FALSE(untrusted.errors().empty());
    EXPECT_FALSE(std::filesystem::exists(m_zip_dir / "trusted.zip"));

    // The last components "..", empty and "." name a directory and not a file in the zip
    // directory. The right CA is given here, so the certificate cannot be what fails them.
    for (const char* bad : {"binaries/..", "binaries/", "binaries/."}) {
        SegmentedDownloader unsafe({m_cdn.base_url() + bad}, m_zip_dir,
                                   {.ca_file = s_certificates.ca_file.string()});
        unsafe.start();
        ASSERT_TRUE(unsafe.wait_finished(std::chrono::seconds(60)));
        EXPECT_FALSE(unsafe.is_successful()) << bad;
    }
    expect_no_partial_files();
}

} // namespace
} // namespace tw::download_manager
