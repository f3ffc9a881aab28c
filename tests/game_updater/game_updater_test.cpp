// GameUpdater with the real launcher executable as its worker, on real pack archives and real patches.
#include "core/common/digests.h"
#include "core/common/failed_patches.h"
#include "core/common/pack_digests.h"
#include "core/game_updater/game_updater.h"
#include "core/game_updater/patch_recovery.h"
#include "core/logging/log.h"
#include "core/patch/patch_file.h"
#include "patch/patch_test_support.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "worker_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tw::game_updater {
namespace {

namespace fs = std::filesystem;
using test::WorkerRoot;

// Three versions of a pack, each a real change of the one before.
struct Versions
{
    std::string v0 = test::random_bytes(300000, 11);
    std::string v1 = test::mutate(v0, 12, 100);
    std::string v2 = test::mutate(v1, 13, -70);
    std::string v3 = test::mutate(v2, 14, 4000);
};

class GameUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override { logging::setup({m_launcher_dir.path() / "launcher.log"}); }
    void TearDown() override { logging::shutdown(); }

    std::string launcher_log() const { return test::read_file(m_launcher_dir.path() / "launcher.log"); }

    // Waits for the worker's end and checks it completed.
    void expect_completed(GameUpdater& updater)
    {
        ASSERT_TRUE(test::wait_until([&] { return !updater.is_running(); })) << m_root.worker_log();
        EXPECT_TRUE(updater.complete_flag()) << m_root.worker_log();
        EXPECT_FALSE(updater.access_error_flag());
        EXPECT_EQ(updater.complete_progress(), 100.0f);
        EXPECT_FALSE(fs::exists(m_root.root() / "temp" / "patches"));
    }

    void expect_failed(GameUpdater& updater, bool access_error)
    {
        ASSERT_TRUE(test::wait_until([&] { return !updater.is_running(); })) << m_root.worker_log();
        EXPECT_FALSE(updater.complete_flag());
        EXPECT_EQ(updater.access_error_flag(), access_error) << m_root.worker_log();
    }

    test::ScratchDir m_launcher_dir;
    WorkerRoot m_root;
    Versions m_v;
};

TEST_F(GameUpdaterTest, StartRefusesEmptyListsAndASecondRun)
{
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.send_path("alpha.zip");
    updater.force_stop();
    EXPECT_NE(launcher_log().find("Invalid file_queue: alpha.zip"), std::string::npos);
    EXPECT_NE(launcher_log().find("Invalid process: None"), std::string::npos);

    try {
        updater.start();
        FAIL() << "started without a list";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Updatelist is empty: None, {}");
    }
    updater.init_updatelist({});
    EXPECT_THROW(updater.start(), std::runtime_error);
    EXPECT_FALSE(updater.is_running());

    // A pack that never arrives keeps the worker waiting until it is stopped.
    updater.init_updatelist({"packs/alpha"});
    updater.start();
    EXPECT_TRUE(updater.is_running());
    try {
        updater.start();
        FAIL() << "started twice";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GameUpdater is already running");
    }
    // A kill not yet confirmed after 0.1 s leaves the flag set; the caller asks again.
    for (int attempt = 0;
         attempt < 50 && launcher_log().find("GameUpdater force stoped") == std::string::npos; ++attempt)
        updater.force_stop();
    EXPECT_FALSE(updater.is_running());
    EXPECT_NE(launcher_log().find("GameUpdater force stoped"), std::string::npos);

    // Every state with the flag down allows a new run, with reset values.
    m_root.write_pack_archive("alpha", m_v.v0);
    updater.start();
    updater.send_path("alpha.zip");
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v0);
}

TEST_F(GameUpdaterTest, PatchesArrivingInReverseOrderWaitForTheFirstThenApplyInOrder)
{
    m_root.write_pack("alpha", m_v.v0);
    m_root.write_patch_archive("alpha", "0102", m_v.v0, m_v.v1);
    m_root.write_patch_archive("alpha", "0203", m_v.v1, m_v.v2);
    m_root.write_patch_archive("alpha", "0304", m_v.v2, m_v.v3);

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist(
        {"patches/0203/alpha_0203.patch", "patches/0102/alpha_0102.patch", "patches/0304/alpha_0304.patch"});
    updater.start();
    for (const char* name : {"alpha_0304.patch.zip", "alpha_0203.patch.zip", "alpha_0102.patch.zip"})
        updater.send_path(name);
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v3);

    // Nothing was applied before the first patch arrived, then all three in ascending order.
    const auto log = m_root.worker_log();
    const auto first_arrived = log.find("received file: alpha_0102.patch.zip");
    const auto applied_1 = log.find("last_name: alpha_0102.patch");
    const auto applied_2 = log.find("last_name: alpha_0203.patch");
    const auto applied_3 = log.find("last_name: alpha_0304.patch");
    ASSERT_NE(applied_3, std::string::npos) << log;
    EXPECT_LT(first_arrived, applied_1);
    EXPECT_LT(applied_1, applied_2);
    EXPECT_LT(applied_2, applied_3);
    EXPECT_NE(
        log.find("update_worker. packs: set(), patches: {'alpha': ['alpha_0304.patch', 'alpha_0203.patch', "
                 "'alpha_0102.patch']}"),
        std::string::npos);
    // Applied archives stay for the next download list.
    EXPECT_TRUE(fs::exists(m_root.zip_path("alpha_0102.patch.zip")));
}

TEST_F(GameUpdaterTest, TwoPacksInterleavedKeepTheirOwnOrderAndNeverWaitForEachOther)
{
    const Versions b{test::random_bytes(200000, 21), {}, {}, {}};
    const std::string beta1 = test::mutate(b.v0, 22, 10);
    const std::string beta2 = test::mutate(beta1, 23, 10);
    m_root.write_pack("alpha", m_v.v0);
    m_root.write_pack("beta", b.v0);
    m_root.write_patch_archive("alpha", "0102", m_v.v0, m_v.v1);
    m_root.write_patch_archive("alpha", "0203", m_v.v1, m_v.v2);
    m_root.write_patch_archive("beta", "0102", b.v0, beta1);
    m_root.write_patch_archive("beta", "0203", beta1, beta2);
    m_root.write_pack_archive("gamma", "whole pack");

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch", "patches/0203/alpha_0203.patch",
                             "patches/0102/beta_0102.patch", "patches/0203/beta_0203.patch", "packs/gamma"});
    updater.start();
    for (const char* name : {"alpha_0203.patch.zip", "beta_0102.patch.zip", "gamma.zip",
                             "alpha_0102.patch.zip", "beta_0203.patch.zip"})
        updater.send_path(name);
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v2);
    EXPECT_EQ(test::read_file(m_root.pack_path("beta")), beta2);
    EXPECT_EQ(test::read_file(m_root.pack_path("gamma")), "whole pack");
    // Every pack it wrote, extracted or patched, is remembered with the digest of what it holds now
    // and the file as it is now; the next verification takes these instead of reading the packs.
    const auto digests = common::read_pack_digests(m_root.root() / "packs" / common::PACK_DIGESTS_FILENAME);
    EXPECT_EQ(digests.size(), 3u);
    for (const char* pack : {"alpha", "beta", "gamma"}) {
        EXPECT_EQ(common::recorded_md5(digests, pack, m_root.pack_path(pack)),
                  common::checksum_md5(m_root.pack_path(pack)))
            << pack;
    }

    const auto log = m_root.worker_log();
    // beta's first patch went in at once, while alpha's second still waited for alpha's first.
    EXPECT_LT(log.find("last_name: beta_0102.patch"), log.find("received file: alpha_0102.patch.zip"));
    EXPECT_LT(log.find("last_name: alpha_0102.patch"), log.find("last_name: alpha_0203.patch"));
    EXPECT_LT(log.find("last_name: alpha_0203.patch"), log.find("received file: beta_0203.patch.zip"));
}

TEST_F(GameUpdaterTest, LongExtractionKeepsSendingSignsOfLife)
{
    // Big enough that writing the pack out takes seconds: the launcher must hear from the worker
    // throughout, not only when the item is done.
    const std::string big(std::size_t{2} << 30, '\0');
    m_root.write_pack_archive("huge", big);

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"packs/huge"});
    updater.start();
    const auto start = std::chrono::steady_clock::now();
    updater.send_path("huge.zip");

    auto last_change = start;
    auto longest_silence = std::chrono::steady_clock::duration::zero();
    std::uint64_t seen = updater.activity_count();
    int changes = 0;
    std::string gaps;
    // Measured while the item is worked on: once its progress is in, the worker idles until it notices
    // the list is complete, and idling is not what the signs of life are for.
    while (updater.is_running() && updater.complete_progress() == 0.0f &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = std::chrono::steady_clock::now();
        if (updater.activity_count() != seen) {
            seen = updater.activity_count();
            ++changes;
            gaps += std::to_string((now - start) / std::chrono::milliseconds(1)) + " ";
            longest_silence = std::max(longest_silence, now - last_change);
            last_change = now;
        }
    }
    const auto busy = std::chrono::steady_clock::now() - start;
    expect_completed(updater);
    EXPECT_EQ(fs::file_size(m_root.pack_path("huge")), big.size());

    // Signs of life come every second while an item is worked on; allow scheduling slack.
    EXPECT_LE(longest_silence, std::chrono::milliseconds(2500))
        << "busy for " << busy.count() << " ns; " << gaps << m_root.worker_log();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(busy).count();
    EXPECT_GE(changes, whole_seconds - 1) << "busy for " << whole_seconds << " s";
}

TEST_F(GameUpdaterTest, DamagedPackArchiveWarnsFourTimesCountsAsDoneAndIsDeleted)
{
    // A real archive cut short: no end record, so it is never a readable zip.
    m_root.write_pack_archive("alpha", test::random_bytes(50000, 31));
    const auto archive = test::read_file(m_root.zip_path("alpha.zip"));
    test::write_file(m_root.zip_path("alpha.zip"), archive.substr(0, archive.size() / 2));
    m_root.write_pack_archive("beta", "fine");

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"packs/alpha", "packs/beta"});
    updater.start();
    updater.send_path("alpha.zip");
    updater.send_path("beta.zip");
    expect_completed(updater);

    const auto log = m_root.worker_log();
    std::size_t at = 0;
    for (int counter : {3, 2, 1, 0}) {
        at = log.find("[WARNING]\tfile does not exist yet (" + std::to_string(counter) + "): ", at);
        ASSERT_NE(at, std::string::npos) << counter << "\n" << log;
    }
    EXPECT_EQ(log.find("file does not exist yet (-1)"), std::string::npos);
    EXPECT_NE(log.find("[ERROR]\tFailed extract pack: "), std::string::npos);
    EXPECT_NE(log.find("remove_zip_files (1)"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_root.zip_path("alpha.zip")));
    EXPECT_TRUE(fs::exists(m_root.zip_path("beta.zip")));
    EXPECT_EQ(test::read_file(m_root.pack_path("beta")), "fine");
}

TEST_F(GameUpdaterTest, ArchiveThatBecomesReadableWhileWaitedForIsApplied)
{
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"packs/alpha"});
    updater.start();
    updater.send_path("alpha.zip");
    ASSERT_TRUE(m_root.wait_for_log("file does not exist yet (3)"));
    m_root.write_pack_archive("alpha", m_v.v1);
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v1);
}

TEST_F(GameUpdaterTest, PatchForAMissingPackEndsWithTheAccessErrorAndNoName)
{
    m_root.write_patch_archive("alpha", "0102", m_v.v0, m_v.v1);
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch"});
    updater.start();
    updater.send_path("alpha_0102.patch.zip");
    expect_failed(updater, true);
    EXPECT_FALSE(updater.exc_queue().get(std::chrono::milliseconds(100)));
    const auto log = m_root.worker_log();
    EXPECT_NE(log.find("[CRITICAL]\tupdate_worker. OSError: Invalid pack_path: "), std::string::npos) << log;
    EXPECT_NE(log.find("update_worker finished. "), std::string::npos);
}

TEST_F(GameUpdaterTest, PermissionErrorPutsTheFileNameOnTheQueueBeforeTheFlag)
{
    m_root.write_pack("alpha", m_v.v0);
    m_root.write_patch_archive("alpha", "0102", m_v.v0, m_v.v1);
    const auto pack = m_root.pack_path("alpha");
    // Root ignores file modes, not the immutable flag; a plain user cannot set the flag but is refused
    // by the mode.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        const auto result = test::run_process({"/usr/bin/chattr", "+i", pack.string()});
        if (result.exit_status != 0)
            GTEST_SKIP() << "the file system does not support chattr +i: " << result.err;
    } else {
        fs::permissions(pack, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch"});
    updater.start();
    updater.send_path("alpha_0102.patch.zip");
    ASSERT_TRUE(test::wait_until([&] { return !updater.is_running(); }));
    if (as_root)
        test::run_process({"/usr/bin/chattr", "-i", pack.string()});
    ASSERT_TRUE(updater.access_error_flag()) << m_root.worker_log();
    // The name was queued before the flag rose, so it is there at once.
    const auto name = updater.exc_queue().get(std::chrono::milliseconds(0));
    ASSERT_TRUE(name);
    EXPECT_EQ(fs::path(*name), pack);
    EXPECT_FALSE(updater.complete_flag());
    EXPECT_EQ(test::read_file(pack), m_v.v0);
}

struct NonFileFailure
{
    const char* name;
    std::vector<std::string> entries;
    std::string archive;
    std::string log_text;
};

TEST_F(GameUpdaterTest, OtherFailuresEndTheWorkerWithoutAFlag)
{
    m_root.write_pack("alpha", m_v.v0);
    m_root.write_patch_archive("alpha", "0102", m_v.v0, m_v.v1);
    test::write_file(m_root.zip_path("alpha_0203.patch.zip"), "PK\x03\x04 not really an archive");
    m_root.write_pack_archive("delta", "unlisted");
    const std::vector<NonFileFailure> cases = {
        {"patch of a pack without a patch list",
         {"packs/beta"},
         "alpha_0102.patch.zip",
         "No patch list for pack"},
        {"damaged patch archive", {"patches/0203/alpha_0203.patch"}, "alpha_0203.patch.zip", "Exception: "},
        {"pack that is not listed", {"packs/beta"}, "delta.zip", "Invalid pack: delta"},
    };
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_root.root() / "launcher_updater.log");
        updater.init_updatelist(c.entries);
        updater.start();
        updater.send_path(c.archive);
        expect_failed(updater, false);
        const auto log = m_root.worker_log();
        EXPECT_NE(log.find("[CRITICAL]\tupdate_worker. Exception: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.log_text), std::string::npos) << log;
    }
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v0);
    // What the list does not name never lands in packs/.
    EXPECT_FALSE(fs::exists(m_root.pack_path("delta")));
}

// An archive whose pack entry appears twice, or beside a spelling a case-blind disk folds into it, is
// a damaged archive: the installed pack stays, and no digest is remembered for bytes never written.
TEST_F(GameUpdaterTest, PackArchiveHoldingItsPackTwiceIsDamagedAndNoDigestIsRemembered)
{
    const std::string& genuine = m_v.v1;
    const std::size_t k = genuine.size() / 3;
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"genuine then empty", {{"alpha.tw", genuine}, {"alpha.tw", ""}}},
        {"split in two", {{"alpha.tw", genuine.substr(0, k)}, {"alpha.tw", genuine.substr(k)}}},
        {"another case", {{"alpha.tw", genuine}, {"ALPHA.TW", ""}}},
        {"a trailing dot", {{"alpha.tw.", ""}, {"alpha.tw", genuine}}},
    };
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        m_root.write_pack("alpha", m_v.v0);
        m_root.write_flat_archive("alpha.zip", entries);
        fs::remove(m_root.root() / "launcher_updater.log");
        updater.init_updatelist({"packs/alpha"});
        updater.start();
        updater.send_path("alpha.zip");
        expect_completed(updater);
        const auto log = m_root.worker_log();
        EXPECT_NE(log.find("Failed extract pack: Entry alpha.tw appears more than once"), std::string::npos)
            << log;
        EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v0);
        const auto digests =
            common::read_pack_digests(m_root.root() / "packs" / common::PACK_DIGESTS_FILENAME);
        EXPECT_FALSE(digests.contains("alpha"));
    }
}

// Only the patch the plan names leaves its archive: no other entry is written (temp/patches/COM1 is a
// folder here, as a device name is on Windows, so writing that entry would fail the patch).
TEST_F(GameUpdaterTest, PatchIsTakenAloneFromItsArchive)
{
    m_root.write_pack("alpha", m_v.v0);
    const auto stage = m_root.root() / "stage";
    fs::create_directories(stage);
    const auto patch = test::make_patch_file(stage, m_v.v0, m_v.v1, patch::CHUNK_SIZE);
    fs::remove_all(stage);
    m_root.write_archive("alpha_0102.patch.zip",
                         {{"COM1", "device"},
                          {"alpha_0102.patch", std::string(patch.begin(), patch.end())},
                          {"../x", "climbs"}});
    fs::create_directories(m_root.root() / "temp" / "patches" / "COM1");
    test::write_file(m_root.root() / "temp" / "patches" / "COM1" / "keep", "a folder");

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch"});
    updater.start();
    updater.send_path("alpha_0102.patch.zip");
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v1);
    const auto log = m_root.worker_log();
    EXPECT_NE(log.find("Ignored zip entry: COM1"), std::string::npos) << log;
    EXPECT_NE(log.find("Ignored zip entry: ../x"), std::string::npos) << log;
}

// A patch that fails for a reason of its own is remembered for the next plan; a whole pack installed
// later clears the memory.
TEST_F(GameUpdaterTest, PatchFailingForAReasonOfItsOwnIsRememberedUntilTheWholePackLands)
{
    const auto failed_file = m_root.root() / "packs" / common::FAILED_PATCHES_FILENAME;
    m_root.write_pack("alpha", m_v.v0);
    // A delta the decoder refuses: the patch fails the same way however often it is downloaded.
    const auto stage = m_root.root() / "stage";
    fs::create_directories(stage);
    auto patch = test::make_patch_file(stage, m_v.v0, m_v.v1, patch::CHUNK_SIZE);
    fs::remove_all(stage);
    patch[24] ^= 0xFF; // the first delta's magic
    m_root.write_archive("alpha_0102.patch.zip",
                         {{"alpha_0102.patch", std::string(patch.begin(), patch.end())}});
    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch"});
    updater.start();
    updater.send_path("alpha_0102.patch.zip");
    expect_failed(updater, false);
    EXPECT_EQ(common::read_failed_patches(failed_file),
              (common::FailedPatches{{"alpha", "alpha_0102.patch"}}));
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v0);

    m_root.write_pack_archive("alpha", m_v.v3);
    updater.init_updatelist({"packs/alpha"});
    updater.start();
    updater.send_path("alpha.zip");
    expect_completed(updater);
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), m_v.v3);
    EXPECT_FALSE(fs::exists(failed_file));
}

// A close during a patch: the worker hears the request, ends after the record it is writing and says
// its last word; the patch is finished by the next run's recovery from the archive it already has.
TEST_F(GameUpdaterTest, ForceStopLetsTheWorkerEndAfterItsRecordAndTheNextRunFinishesThePatch)
{
    // Four records of the real window size, mostly zeros so the archives are quick to make.
    const std::size_t size = 3 * patch::CHUNK_SIZE + 12345;
    std::string v0(size, '\0');
    for (std::size_t at = 0; at + 4096 < size; at += 8 << 20)
        v0.replace(at, 4096, test::random_bytes(4096, at));
    std::string v1 = v0;
    for (std::size_t at = 1 << 20; at + 4096 < size; at += 8 << 20)
        v1.replace(at, 4096, test::random_bytes(4096, at + 7));
    m_root.write_pack("alpha", v0);
    m_root.write_patch_archive("alpha", "0102", v0, v1);

    GameUpdater updater(TW_LAUNCHER_EXE, m_root.root());
    updater.init_updatelist({"patches/0102/alpha_0102.patch"});
    updater.start();
    updater.send_path("alpha_0102.patch.zip");
    ASSERT_TRUE(m_root.wait_for_log("file_patch_inplace. path: ")) << m_root.worker_log();
    // A bound no loaded machine reaches: the polite end is what is tested here, not its speed (the kill
    // after the bound is the journal's case).
    updater.force_stop(std::chrono::seconds(120));
    EXPECT_FALSE(updater.is_running());
    const auto log = m_root.worker_log();
    EXPECT_NE(log.find("update_worker. Stop requested"), std::string::npos) << log;
    EXPECT_NE(log.find("update_worker finished. "), std::string::npos) << log;

    // An extraction of another pack cut short left its partial file beside it.
    test::write_file(m_root.root() / "packs" / "beta.tw.partial", "half a pack");
    const auto paths = config::make_paths(m_root.root() / "launcher", m_root.root(), m_root.root());
    resume_interrupted_patches(paths);
    EXPECT_FALSE(fs::exists(m_root.root() / "packs" / "beta.tw.partial"));
    EXPECT_EQ(test::read_file(m_root.pack_path("alpha")), v1);
    EXPECT_FALSE(fs::exists(patch_journal_path(paths, "alpha")));
    EXPECT_TRUE(fs::exists(m_root.zip_path("alpha_0102.patch.zip")));
}

TEST_F(GameUpdaterTest, WorkerOfAKilledLauncherEndsWithParentProcessIsCrashed)
{
    // The worker is handed to this test when its launcher dies, so the test can collect it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(TW_UPDATER_HOST, TW_UPDATER_HOST, TW_LAUNCHER_EXE, m_root.root().c_str(), "packs/alpha",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[16] = {};
    ASSERT_GT(::read(out[0], buffer, sizeof(buffer)), 0);
    ::close(out[0]);
    ASSERT_TRUE(m_root.wait_for_log("update_worker. packs: {'alpha'}"));

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ASSERT_TRUE(m_root.wait_for_log("update_worker finished. ")) << m_root.worker_log();
    const auto log = m_root.worker_log();
    EXPECT_NE(log.find("[CRITICAL]\tupdate_worker. Exception: Parent process is crashed"), std::string::npos)
        << log;
    // The orphaned worker ends by itself.
    int status = 0;
    EXPECT_TRUE(test::wait_until([&] { return ::waitpid(-1, &status, WNOHANG) > 0; }));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
} // namespace tw::game_updater
