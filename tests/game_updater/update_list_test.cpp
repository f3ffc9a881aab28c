// The update list built from a download list: which packs come whole, and the order patches wait in.
#include "core/game_updater/update_list.h"

#include <gtest/gtest.h>

namespace tw::game_updater {
namespace {

TEST(UpdateList, PacksToSetAndPatchesDescendingWhateverTheInputOrder)
{
    // Labels arrive shuffled on purpose: alpha's come as 0203, 0102, 0304 and must leave as 0304,
    // 0203, 0102, which puts the patch to apply first at the back of the vector.
    const std::vector<std::string> entries = {
        "patches/0203/alpha_0203.patch", "packs/gamma",
        "patches/0102/alpha_0102.patch", "patches/0304/alpha_0304.patch",
        "patches/0001/beta_0001.patch",  "packs/delta",
    };
    const auto list = build_update_list(entries);
    EXPECT_EQ(list.packs, (std::set<std::string>{"gamma", "delta"}));
    ASSERT_EQ(list.patches.size(), 2u);
    EXPECT_EQ(list.patches.at("alpha"),
              (std::vector<std::string>{"alpha_0304.patch", "alpha_0203.patch", "alpha_0102.patch"}));
    EXPECT_EQ(list.patches.at("beta"), (std::vector<std::string>{"beta_0001.patch"}));
    // Each patch counts as an item, not each patched pack: 2 packs + 3 alpha patches + 1 beta
    // patch = 6.
    EXPECT_EQ(list.item_count(), 6u);
    EXPECT_FALSE(list.empty());
    EXPECT_TRUE(build_update_list({}).empty());
}

TEST(UpdateList, PackNameEndsAtTheLastUnderscoreBeforeTheLabel)
{
    // Cutting at the first underscore would give "big". The same pack may also stand in both
    // collections at once.
    const auto list = build_update_list({"patches/0102/big_pack_0102.patch", "packs/big_pack"});
    EXPECT_EQ(list.packs, (std::set<std::string>{"big_pack"}));
    EXPECT_EQ(list.patches.at("big_pack"), (std::vector<std::string>{"big_pack_0102.patch"}));
}

TEST(UpdateList, TravelsToTheWorkerAsOneLine)
{
    const auto list = build_update_list({"patches/0102/alpha_0102.patch", "packs/gamma"});
    const auto line = encode_update_list(list);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    UpdateList back;
    ASSERT_TRUE(decode_update_list(line, back));
    EXPECT_EQ(back.packs, list.packs);
    EXPECT_EQ(back.patches, list.patches);
    // In turn: empty text, an array for the object, a number for a pack name, no patches key, and
    // no JSON. Each must return false; an exception would fail the test.
    for (const char* bad : {"", "[]", "{\"packs\":[1],\"patches\":{}}", "{\"packs\":[]}", "not json"})
        EXPECT_FALSE(decode_update_list(bad, back)) << bad;
}

} // namespace
} // namespace tw::game_updater
