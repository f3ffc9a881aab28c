// The installed-packs record: exact file times after a round trip, and every failed write deletes it.
#include "core/records/record_file.h"
#include "core/verification/file_times.h"
#include "core/verification/user_pack_info.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;

// The file clock may count from another epoch than 1970. Subtracting that epoch, which to_sys
// gives for a default time point, turns nanoseconds since 1970 into the file clock's own count.
// Near 1.7 billion seconds, neighbouring doubles lie about 238 ns apart, so a record that went
// through such a double would lose the last digits.
TEST(UserPackInfo, FileTimesSurviveTheRecordBitForBit)
{
    test::GameRoot game;
    game.add_pack("alpha", "a");
    // A time with nanoseconds that a double of seconds since 1970 cannot hold.
    const auto time =
        fs::file_time_type(std::chrono::nanoseconds(1'700'000'000'123'456'789LL) -
                           std::chrono::file_clock::to_sys(fs::file_time_type{}).time_since_epoch());
    fs::last_write_time(game.pack_path("alpha"), time);
    // The time is read back from the disk instead of reusing the one just set, because a file
    // system may store coarser steps. Both sides of the later comparison then come from the same
    // stored value.
    const auto recorded = modification_time(game.pack_path("alpha"));
    ASSERT_TRUE(recorded);
    UserPackInfo info{common::RecordValue(std::int64_t{7}), {{"alpha", *recorded}}, {{"game/x", 5}}, 1.5};
    ASSERT_TRUE(common::encrypt(game.paths().USER_PACKS_INFO_PATH, encode_user_pack_info(info)));
    const auto back = decode_user_pack_info(*common::decrypt(game.paths().USER_PACKS_INFO_PATH));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->packs_list, info.packs_list);
    EXPECT_EQ(back->packs_list[0].second, modification_time(game.pack_path("alpha")));
    EXPECT_EQ(back->version, info.version);
    EXPECT_EQ(back->timestamp, 1.5);
}

TEST(UserPackInfo, RecordsOfAnotherShapeAreRejected)
{
    using common::RecordList;
    using common::RecordMap;
    // The values come closer to a valid record one by one: no value, a list, a map with only the
    // version, a map lacking just the timestamp, and finally a map with all four keys whose pack
    // time is a double.
    const std::vector<common::RecordValue> bad = {
        common::RecordValue(),
        RecordList{},
        RecordMap{{"version", 7}},
        RecordMap{{"version", 7}, {"packs_list", RecordList{}}, {"game_dir_list", RecordList{}}},
        RecordMap{{"version", 7},
                  {"packs_list", RecordList{RecordList{"a", 1.5}}},
                  {"game_dir_list", RecordList{}},
                  {"timestamp", 1.0}},
    };
    for (const auto& value : bad)
        EXPECT_FALSE(decode_user_pack_info(value)) << common::kind_name(value);
}

struct WriteFailure
{
    const char* name;
    common::RecordValue version;
    std::set<std::string> relevant_packs;
    bool with_gamedir;
};

TEST(UserPackInfo, EveryFailedWriteDeletesTheRecord)
{
    // Each case spoils one condition and leaves the others in order, so a refusal can be traced to
    // that condition. No case creates "ghost", so the fourth one fails although "alpha" is there.
    const std::vector<WriteFailure> cases = {
        {"empty version", common::RecordValue(""), {"alpha"}, true},
        {"no version", common::RecordValue(), {"alpha"}, true},
        {"no relevant packs", common::RecordValue(std::int64_t{7}), {}, true},
        {"relevant pack missing", common::RecordValue(std::int64_t{7}), {"alpha", "ghost"}, true},
        {"no game folder archive", common::RecordValue(std::int64_t{7}), {"alpha"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new game root for each case keeps the archive and packs of an earlier case from
        // satisfying a later one.
        test::GameRoot game;
        game.add_pack("alpha", "a");
        if (c.with_gamedir) {
            test::write_zip(game.paths().GAMEDIR_PACK_PATH, {{"game/client.exe", "client"}});
            fs::create_directories(game.root() / "game");
            test::write_file(game.root() / "game" / "client.exe", "client");
        }
        // An old record has to be there first. Without it, the check below would also pass for a
        // write that gave up and left the existing file alone.
        test::write_file(game.paths().USER_PACKS_INFO_PATH, "an older record");
        EXPECT_FALSE(write_user_pack_info(game.env(), c.version, {}, c.relevant_packs));
        EXPECT_FALSE(fs::exists(game.paths().USER_PACKS_INFO_PATH));
    }
}

TEST(UserPackInfo, GameFolderListSkipsFoldersAndExclusionsAndNeedsEveryOtherFile)
{
    test::GameRoot game;
    game.add_pack("alpha", "a");
    game.write_gamedir();
    // Only the folder is created here, not the a.txt that belongs in it, so the first write has
    // one archive file missing from the disk and must fail.
    fs::create_directories(game.root() / "game" / "data");
    test::write_file(game.root() / "game" / "client.exe", "client");
    // game/python.log is excluded: its absence is no failure.
    EXPECT_FALSE(write_user_pack_info(game.env(), std::int64_t{7}, {}, {"alpha"}))
        << "game/data/a.txt missing";
    test::write_file(game.root() / "game" / "data" / "a.txt", "data a");
    ASSERT_TRUE(write_user_pack_info(game.env(), std::int64_t{7}, {}, {"alpha"}));
    const auto info = decode_user_pack_info(*common::decrypt(game.paths().USER_PACKS_INFO_PATH));
    ASSERT_TRUE(info);
    // The times are dropped and the names compared in order. The folder game/data and the excluded
    // log must both be absent, which leaves exactly two files.
    std::vector<std::string> names;
    for (const auto& [name, time] : info->game_dir_list)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"game/client.exe", "game/data/a.txt"}));
    // A single entry after two writes shows that the failed one announced no version. The
    // announced time is the very timestamp stored in the record.
    ASSERT_EQ(game.downloads.versions.size(), 1u);
    EXPECT_EQ(game.downloads.versions[0].first, common::RecordValue(std::int64_t{7}));
    EXPECT_EQ(game.downloads.versions[0].second, info->timestamp);
}

} // namespace
} // namespace tw::main_utils
