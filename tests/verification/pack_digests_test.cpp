// Remembered pack digests: taken instead of reading a pack only while the file is the one that was
// hashed; never by the forced verification; the verification's outcome the same as reading every byte.
#include "core/common/pack_digests.h"
#include "core/records/record_file.h"
#include "core/verification/user_pack_info.h"
#include "core/verification/verification_steps.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A pack written some seconds ago, as packs installed by an earlier run are.
void write_old_pack(const fs::path& path, const std::string& content)
{
    test::write_file(path, content);
    fs::last_write_time(path, fs::last_write_time(path) - 10s);
}

void rewrite_in_place(const fs::path& path, const std::string& content)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

class PackDigestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        game.add_pack("alpha", "alpha content");
        game.write_gamedir();
        write_old_pack(game.pack_path("alpha"), OUTDATED);
    }

    // The pack on the disk is outdated; a digest that says otherwise is believed or not.
    static constexpr const char* OUTDATED = "ALPHA CONTENT";

    fs::path digests_file() const { return game.paths().PACKS_DIR / common::PACK_DIGESTS_FILENAME; }

    // A digest that lies about the pack, with the pack's identity as it is now: the server's MD5 for a
    // pack that is outdated. A verification that believes it finds the pack current.
    void remember_a_lie()
    {
        const auto identity = platform::file_identity(game.pack_path("alpha"));
        ASSERT_TRUE(identity);
        ASSERT_TRUE(common::write_pack_digests(
            digests_file(),
            {{"alpha", {test::md5_hex("alpha content"), *identity, common::wall_clock_ns()}}}));
    }

    // Whether the verification without force took the remembered digest (the lie) for alpha.
    bool took_the_digest()
    {
        game.downloads.lists.clear();
        const bool current = hash_verify(game.env(), {}, {}, false);
        EXPECT_EQ(game.downloads.lists.empty(), current);
        return current;
    }

    test::GameRoot game;
};

TEST_F(PackDigestsTest, AFileThatIsNoLongerTheOneHashedNeverYieldsItsDigest)
{
    const auto pack = game.pack_path("alpha");
    const struct
    {
        const char* change;
        std::function<void()> apply;
    } cases[] = {
        {"nothing (the digest is taken)", [] {}},
        {"size", [&] { test::write_file(pack, "ALPHA CONTENT, longer"); }},
        {"modification time only", [&] { fs::last_write_time(pack, fs::last_write_time(pack) + 1s); }},
        {"file number: replaced by a copy with the same size and time",
         [&] {
             const auto time = fs::last_write_time(pack);
             const auto copy = fs::path(pack.string() + ".copy");
             test::write_file(copy, OUTDATED);
             fs::last_write_time(copy, time);
             fs::rename(copy, pack);
         }},
        {"rewritten in place, same size", [&] { rewrite_in_place(pack, "ALPHA CONTENt"); }},
        // Within one tick of a coarse file-system clock the time would not move: only the margin
        // between the pack's time and the moment the digest was taken tells.
        {"rewritten in place, same size and time, right after it was hashed",
         [&] {
             test::write_file(pack, OUTDATED);
             remember_a_lie();
             const auto time = fs::last_write_time(pack);
             rewrite_in_place(pack, "ALPHA CONTENt");
             fs::last_write_time(pack, time);
         }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.change);
        write_old_pack(pack, OUTDATED);
        remember_a_lie();
        item.apply();
        const bool unchanged = std::string(item.change).starts_with("nothing");
        EXPECT_EQ(took_the_digest(), unchanged);
        // A pack that was read is remembered as it is now.
        const auto digests = common::read_pack_digests(digests_file());
        if (!unchanged && digests.contains("alpha")) {
            EXPECT_EQ(digests.at("alpha").md5, test::md5_hex(test::read_file(pack)));
        }
    }
}

TEST_F(PackDigestsTest, ForcedVerificationReadsEveryByte)
{
    remember_a_lie();
    EXPECT_FALSE(hash_verify(game.env(), {}, {}, true));
    EXPECT_EQ(game.downloads.lists, std::vector<Strings>{{"packs/alpha"}});
    remember_a_lie();
    EXPECT_FALSE(game.verify(true));
    remember_a_lie();
    EXPECT_TRUE(took_the_digest());
}

TEST_F(PackDigestsTest, DamagedOrForeignDigestFilesOnlyCostAHash)
{
    remember_a_lie();
    const auto good = test::read_file(digests_file());
    for (const std::string& damaged :
         {std::string(), std::string("tarnwick pack digests 2\n") + good.substr(good.find('\n') + 1),
          good.substr(0, good.find(' ', good.find('\n')) + 10), good + "beta 0123 1 2 3 4 5\n",
          good + "beta\n", good + "beta " + std::string(32, 'f') + " 1 2 3 4 5 6 7\n",
          std::string("\0\1\2garbage", 10)}) {
        test::write_file(digests_file(), damaged);
        EXPECT_TRUE(common::read_pack_digests(digests_file()).empty()) << damaged;
        EXPECT_FALSE(hash_verify(game.env(), {}, {}, false)) << damaged;
    }
    fs::remove(digests_file());
    EXPECT_FALSE(hash_verify(game.env(), {}, {}, false));
    // What it read is remembered, truthfully.
    EXPECT_EQ(common::read_pack_digests(digests_file()).at("alpha").md5, test::md5_hex(OUTDATED));
}

// Packs current, outdated with a patch chain, unknown and missing: the pass that takes remembered
// digests plans, reports and records what the forced pass that reads every byte does.
TEST(PackDigests, ResultsAreThoseOfReadingEveryPack)
{
    test::GameRoot game;
    game.add_pack("current", "current content");
    game.add_pack("patched", "new patched content");
    game.add_pack("unknown", "new unknown content");
    game.packs_info["patched"]["patches"] = {{{"from_to", "0102"}, {"src_pack_md5", test::md5_hex("old")}},
                                             {{"from_to", "0203"}, {"src_pack_md5", test::md5_hex("mid")}}};
    game.packs_info["missing"] = {{"pack_md5", test::md5_hex("missing")}, {"version", 7}};
    game.write_gamedir();
    write_old_pack(game.pack_path("current"), "current content");
    write_old_pack(game.pack_path("patched"), "old");
    write_old_pack(game.pack_path("unknown"), "something the server never made");

    struct Outcome
    {
        bool current;
        std::vector<Strings> lists;
        std::vector<double> progress;
    };
    const auto run = [&](bool force) {
        game.downloads.lists.clear();
        game.progress.clear();
        const bool current = game.verify(force);
        return Outcome{current, game.downloads.lists, game.progress};
    };
    const auto reading = run(true);
    ASSERT_EQ(common::read_pack_digests(game.paths().PACKS_DIR / common::PACK_DIGESTS_FILENAME).size(),
              4u); // with gamedir
    const auto remembered = run(false);
    EXPECT_EQ(remembered.current, reading.current);
    EXPECT_EQ(remembered.lists, reading.lists);
    EXPECT_EQ(remembered.progress, reading.progress);
    EXPECT_EQ(reading.lists, (std::vector<Strings>{{"packs/missing", "patches/0102/patched_0102.patch",
                                                    "patches/0203/patched_0203.patch", "packs/unknown"}}));

    // Once current, the record written after taking digests is the one reading gives.
    game.packs_info.erase("missing");
    write_old_pack(game.pack_path("patched"), "new patched content");
    write_old_pack(game.pack_path("unknown"), "new unknown content");
    const auto record = [&] {
        auto info = decode_user_pack_info(*common::decrypt(game.paths().USER_PACKS_INFO_PATH));
        info->timestamp = 0;
        return info;
    };
    ASSERT_TRUE(run(true).current);
    const auto read_record = record();
    ASSERT_TRUE(hash_verify(game.env(), {}, {}, false));
    EXPECT_EQ(encode_user_pack_info(*record()), encode_user_pack_info(*read_record));
}

} // namespace
} // namespace tw::main_utils
