// verify_game_integrity on real game folders: what is hashed, what is planned, what is repaired.
#include "base/errors.h"
#include "core/common/failed_patches.h"
#include "core/records/record_file.h"
#include "core/verification/file_times.h"
#include "core/verification/user_pack_info.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Three current packs, the game folder archive, and one successful hash verification behind them.
class InstalledGame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        game.add_pack("alpha", "alpha content");
        game.add_pack("beta", "beta content");
        game.add_pack("gamma", "gamma content");
        game.write_gamedir();
        ASSERT_TRUE(game.verify(true));
        game.progress.clear();
        game.packs_info_calls = 0;
        game.version_calls = 0;
    }

    std::optional<UserPackInfo> record() const
    {
        const auto value = common::decrypt(game.paths().USER_PACKS_INFO_PATH);
        return value ? decode_user_pack_info(*value) : std::nullopt;
    }

    fs::path game_file(const std::string& name) const { return game.root() / "game" / name; }

    test::GameRoot game;
};

TEST(VerifyGameIntegrity, FirstRunListsEveryPackWithOneReportPerPack)
{
    test::GameRoot game;
    game.packs_info = {{"alpha", {{"pack_md5", test::md5_hex("a")}, {"version", 7}}},
                       {"beta", {{"pack_md5", test::md5_hex("b")}, {"version", 7}}},
                       {"gamma", {{"pack_md5", test::md5_hex("c")}, {"version", 7}}}};
    EXPECT_FALSE(game.verify(false));
    EXPECT_EQ(game.version_calls, 0);
    ASSERT_EQ(game.downloads.lists.size(), 1u);
    EXPECT_EQ(game.downloads.lists[0], (Strings{"packs/alpha", "packs/beta", "packs/gamma"}));
    ASSERT_EQ(game.progress.size(), 3u);
    EXPECT_DOUBLE_EQ(game.progress[0], 100.0 / 3);
    EXPECT_EQ(game.progress[2], 100.0);
    EXPECT_FALSE(fs::exists(game.paths().USER_PACKS_INFO_PATH));
}

TEST_F(InstalledGame, HashVerificationExtractsTheGameFolderAndWritesTheRecord)
{
    EXPECT_EQ(test::read_file(game_file("client.exe")), "client");
    EXPECT_EQ(test::read_file(game_file("data/a.txt")), "data a");
    const auto info = record();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, common::RecordValue(std::int64_t{7}));
    ASSERT_EQ(info->packs_list.size(), 4u);
    EXPECT_EQ(info->packs_list[0],
              std::make_pair(std::string("alpha"), *modification_time(game.pack_path("alpha"))));
    // The quick verification now suffices: one version question, no pack list, nothing hashed.
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(game.version_calls, 1);
    EXPECT_EQ(game.packs_info_calls, 0);
    EXPECT_TRUE(game.progress.empty());
}

// A forced check of an unchanged game installs nothing: the record keeps its time and the settings
// window is told that time, not the time of the check.
TEST_F(InstalledGame, ForcedVerificationHashesEveryPackAndKeepsTheUpdateTime)
{
    const auto before = record();
    ASSERT_TRUE(before);
    game.downloads.versions.clear();
    EXPECT_TRUE(game.verify(true));
    EXPECT_EQ(game.version_calls, 0);
    EXPECT_EQ(game.packs_info_calls, 1);
    EXPECT_EQ(game.progress.size(), 4u);
    const auto after = record();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->timestamp, before->timestamp);
    ASSERT_EQ(game.downloads.versions.size(), 1u);
    EXPECT_EQ(game.downloads.versions[0].second, before->timestamp);

    // A repaired game file is a change: the record is written anew with the time of the check.
    fs::remove(game_file("data/a.txt"));
    EXPECT_TRUE(game.verify(true));
    EXPECT_EQ(test::read_file(game_file("data/a.txt")), "data a");
    EXPECT_GT(record()->timestamp, before->timestamp);
}

TEST_F(InstalledGame, OnlyThePackWithAChangedTimeIsHashedAndTheRecordIsRewritten)
{
    const auto before = record();
    fs::last_write_time(game.pack_path("beta"),
                        fs::last_write_time(game.pack_path("beta")) - std::chrono::hours(1));
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(game.progress, (std::vector<double>{100.0}));
    const auto after = record();
    ASSERT_TRUE(after);
    EXPECT_NE(after->packs_list, before->packs_list);
    EXPECT_GT(after->timestamp, before->timestamp);
    game.progress.clear();
    EXPECT_TRUE(game.verify(false));
    EXPECT_TRUE(game.progress.empty());
}

TEST_F(InstalledGame, OlderRecordVersionHashesEveryPackWithoutComparingTimes)
{
    game.server_version = 8;
    for (auto& [pack, info] : game.packs_info.items())
        info["version"] = 8;
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(game.progress.size(), 4u);
    EXPECT_EQ(record()->version, common::RecordValue(std::int64_t{8}));
}

TEST_F(InstalledGame, OutdatedPacksGetPatchChainsOrWholePacks)
{
    // alpha: three patches from the third-last; beta: no patch fits; gamma: gone from the disk.
    game.packs_info["alpha"]["pack_md5"] = test::md5_hex("alpha v5");
    game.packs_info["alpha"]["patches"] = {
        {{"from_to", "0102"}, {"src_pack_md5", test::md5_hex("alpha v1")}},
        {{"from_to", "0203"}, {"src_pack_md5", test::md5_hex("alpha content")}},
        {{"from_to", "0304"}, {"src_pack_md5", test::md5_hex("alpha v3")}},
        {{"from_to", "0405"}, {"src_pack_md5", test::md5_hex("alpha v4")}},
    };
    game.packs_info["beta"]["pack_md5"] = test::md5_hex("beta v2");
    game.packs_info["beta"]["patches"] = {{{"from_to", "0102"}, {"src_pack_md5", test::md5_hex("other")}}};
    fs::remove(game.pack_path("gamma"));
    EXPECT_FALSE(game.verify(true));
    ASSERT_EQ(game.downloads.lists.size(), 1u);
    EXPECT_EQ(game.downloads.lists[0],
              (Strings{"patches/0203/alpha_0203.patch", "patches/0304/alpha_0304.patch",
                       "patches/0405/alpha_0405.patch", "packs/beta", "packs/gamma"}));
}

// A patch that failed for a reason of its own is not planned again: its pack is taken whole, once; a pack
// found current forgets the failure. A failure file of another launcher's making is no failure at all.
TEST_F(InstalledGame, PackWhosePatchFailedIsTakenWholeUntilItIsCurrent)
{
    const auto failed_file = game.paths().PACKS_DIR / common::FAILED_PATCHES_FILENAME;
    for (const auto& pack : {"alpha", "beta"}) {
        game.packs_info[pack]["pack_md5"] = test::md5_hex(std::string(pack) + " v2");
        game.packs_info[pack]["patches"] = {
            {{"from_to", "0102"}, {"src_pack_md5", test::md5_hex(std::string(pack) + " content")}}};
    }
    ASSERT_TRUE(common::write_failed_patches(
        failed_file,
        {{"alpha", "alpha_0102.patch"}, {"beta", "beta_0001.patch"}, {"gamma", "gamma_0102.patch"}}));
    EXPECT_FALSE(game.verify(true));
    ASSERT_EQ(game.downloads.lists.size(), 1u);
    // beta's failed patch is not in its chain; gamma is current and forgets its failure.
    EXPECT_EQ(game.downloads.lists[0], (Strings{"packs/alpha", "patches/0102/beta_0102.patch"}));
    EXPECT_EQ(common::read_failed_patches(failed_file),
              (common::FailedPatches{{"alpha", "alpha_0102.patch"}, {"beta", "beta_0001.patch"}}));

    test::write_file(failed_file, "tarnwick failed patches 1\nalpha ../x y\n");
    EXPECT_FALSE(game.verify(true));
    ASSERT_EQ(game.downloads.lists.size(), 2u);
    EXPECT_EQ(game.downloads.lists[1],
              (Strings{"patches/0102/alpha_0102.patch", "patches/0102/beta_0102.patch"}));
}

TEST_F(InstalledGame, DeletedGameFileIsRestoredByTheQuickVerification)
{
    const auto before = record();
    fs::remove(game_file("data/a.txt"));
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(test::read_file(game_file("data/a.txt")), "data a");
    EXPECT_EQ(game.packs_info_calls, 0);
    const auto after = record();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->packs_list, before->packs_list);
    EXPECT_GT(after->timestamp, before->timestamp);
    // The restored file's new time is what the record now holds.
    game.version_calls = 0;
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(test::read_file(game_file("data/a.txt")), "data a");
}

TEST_F(InstalledGame, ExcludedLogFilesNeverTriggerAnExtraction)
{
    test::write_file(game_file("python.log"), "the game wrote this");
    fs::last_write_time(game_file("python.log"),
                        fs::last_write_time(game_file("python.log")) + std::chrono::hours(1));
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(test::read_file(game_file("python.log")), "the game wrote this");
    fs::remove(game_file("python.log"));
    EXPECT_TRUE(game.verify(false));
    EXPECT_FALSE(fs::exists(game_file("python.log")));
    // Once the folder is extracted for another reason, the archive's copy replaces it.
    fs::remove(game_file("data/a.txt"));
    EXPECT_TRUE(game.verify(false));
    EXPECT_EQ(test::read_file(game_file("python.log")), "fresh log");
}

// The packs are hashed on every core, largest first, yet everything the verification derives from the
// list's order is that of one pack after the other: the download list, the progress reports, the log
// lines and the version written (that of the last pack examined).
TEST(VerifyGameIntegrity, PacksHashedSideBySideAreReportedInTheListsOrder)
{
    test::GameRoot game;
    // The first packs are the smallest: hashed last, they are examined first.
    const std::vector<std::pair<std::string, std::size_t>> packs = {
        {"p1", 1}, {"p2", 4096}, {"p3", 1 << 20}, {"p4", 3 << 20}, {"p5", 6 << 20}, {"p6", 9 << 20}};
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const auto& [name, size] = packs[i];
        game.add_pack(name, std::string(size, static_cast<char>('a' + i)), static_cast<std::int64_t>(i + 1));
    }
    // Two packs changed on disk: they are planned as whole packs, in the list's order.
    test::write_file(game.pack_path("p2"), "changed");
    test::write_file(game.pack_path("p5"), "changed too");
    game.write_gamedir();
    game.packs_info["gamedir"]["version"] = 9;

    EXPECT_FALSE(game.verify(true));
    ASSERT_EQ(game.downloads.lists.size(), 1u);
    EXPECT_EQ(game.downloads.lists[0], (Strings{"packs/p2", "packs/p5"}));
    const auto count = static_cast<double>(game.packs_info.size());
    ASSERT_EQ(game.progress.size(), game.packs_info.size());
    for (std::size_t i = 0; i < game.progress.size(); ++i)
        EXPECT_DOUBLE_EQ(game.progress[i], 100.0 * static_cast<double>(i + 1) / count);

    // Repaired, the same run writes the version of the last pack examined.
    for (const auto& pack : {"p2", "p5"}) {
        const auto index = static_cast<std::size_t>(pack[1] - '1');
        test::write_file(game.pack_path(pack),
                         std::string(packs[index].second, static_cast<char>('a' + index)));
    }
    EXPECT_TRUE(game.verify(true));
    const auto value = common::decrypt(game.paths().USER_PACKS_INFO_PATH);
    ASSERT_TRUE(value);
    const auto info = decode_user_pack_info(*value);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, common::RecordValue(std::int64_t{6}));
}

TEST(VerifyGameIntegrity, EmptyServerListIsAnError)
{
    test::GameRoot game;
    game.packs_info = nlohmann::json::object();
    try {
        game.verify(true);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Invalid packs_info: ", 0), 0u) << error.what();
    }
}

TEST_F(InstalledGame, RecordedPackTheServerDropsLeavesNothingToCheck)
{
    // Every listed pack passes the time check, but the recorded gamma is gone and no longer listed.
    game.packs_info.erase("gamma");
    fs::remove(game.pack_path("gamma"));
    try {
        game.verify(false);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Invalid packs_for_check: ", 0), 0u) << error.what();
    }
    EXPECT_TRUE(game.downloads.lists.empty());
}

TEST_F(InstalledGame, ServerPackWithoutItsFieldsIsAnError)
{
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"version", 7}}, "Invalid pack_md5: "},
        {{{"pack_md5", ""}, {"version", 7}}, "Invalid pack_md5: "},
        {{{"pack_md5", "00"}}, "Invalid version: "},
        {{{"pack_md5", "00"}, {"version", ""}}, "Invalid version: "},
    };
    for (const auto& [pack_info, message] : cases) {
        game.packs_info["alpha"] = pack_info;
        try {
            game.verify(true);
            ADD_FAILURE() << "no error for " << pack_info.dump();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

TEST_F(InstalledGame, UnsafePackNamesFromTheServerAreRefused)
{
    game.packs_info["../../evil"] = {{"pack_md5", "00"}, {"version", 7}};
    EXPECT_THROW(game.verify(true), std::runtime_error);
    EXPECT_TRUE(game.downloads.lists.empty());
}

TEST(VerifyGameIntegrity, MissingGameFolderArchiveIsAFileError)
{
    test::GameRoot game;
    game.add_pack("alpha", "alpha content");
    EXPECT_THROW(game.verify(true), OsError);
    EXPECT_FALSE(fs::exists(game.paths().USER_PACKS_INFO_PATH));
}

} // namespace
} // namespace tw::main_utils
