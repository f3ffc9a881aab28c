// The patch chain search: from the last patch backwards to the first whose source is the local pack.
#include "core/verification/patch_chain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace tw::main_utils {
namespace {

using nlohmann::json;

// Builds one server entry in which only the patch list varies between cases. The braces become a
// JSON object because each inner pair starts with a string; the patches argument is nested as its
// value.
json pack_with(const json& patches)
{
    return {{"pack_md5", "ffff"}, {"version", 7}, {"patches", patches}};
}

// Listed oldest first, each entry naming the MD5 of the pack it applies to. For a local "m2" the
// search passes 0405 and 0304, stops at 0203, and gives back those three in list order.
const json FOUR = json::array({
    {{"from_to", "0102"}, {"src_pack_md5", "m1"}},
    {{"from_to", "0203"}, {"src_pack_md5", "m2"}},
    {{"from_to", "0304"}, {"src_pack_md5", "m3"}},
    {{"from_to", "0405"}, {"src_pack_md5", "m4"}},
});

struct ChainCase
{
    const char* name;
    std::optional<std::string> md5;
    json pack_info;
    // An expected nullopt means that no chain exists, which differs from an empty vector: even an
    // empty patch list must give nullopt.
    std::optional<std::vector<std::string>> chain;
};

TEST(PatchChain, FindsTheChainFromTheMatchingSourceToTheLastPatch)
{
    const std::vector<ChainCase> cases = {
        {"last patch", "m4", pack_with(FOUR), std::vector<std::string>{"0405"}},
        {"third-last patch", "m2", pack_with(FOUR), std::vector<std::string>{"0203", "0304", "0405"}},
        {"first patch", "m1", pack_with(FOUR), std::vector<std::string>{"0102", "0203", "0304", "0405"}},
        {"no matching source", "m9", pack_with(FOUR), std::nullopt},
        {"no local MD5", std::nullopt, pack_with(FOUR), std::nullopt},
        {"no patches member", "m1", json{{"pack_md5", "ffff"}, {"version", 7}}, std::nullopt},
        {"empty patches", "m1", pack_with(json::array()), std::nullopt},
        // Patches before the match are never visited, so their empty fields do not matter.
        {"bad patch before the match", "m2",
         pack_with(json::array(
             {{{"from_to", ""}, {"src_pack_md5", ""}}, {{"from_to", "0203"}, {"src_pack_md5", "m2"}}})),
         std::vector<std::string>{"0203"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_get_from_to_list(c.md5, c.pack_info), c.chain) << c.name;
}

TEST(PatchChain, EmptyFieldsMetOnTheWayAreErrors)
{
    // The local MD5 is "m1", so the match is the first entry and the backward search must pass the
    // broken last entry to reach it. A missing key and a number where a string belongs count as
    // errors just like an empty string.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(
             {{{"from_to", "0102"}, {"src_pack_md5", "m1"}}, {{"from_to", ""}, {"src_pack_md5", "m2"}}}),
         "Invalid from_to: "},
        {json::array({{{"from_to", "0102"}, {"src_pack_md5", "m1"}}, {{"src_pack_md5", "m2"}}}),
         "Invalid from_to: "},
        {json::array(
             {{{"from_to", "0102"}, {"src_pack_md5", "m1"}}, {{"from_to", "0203"}, {"src_pack_md5", ""}}}),
         "Invalid src_pack_md5: "},
        {json::array(
             {{{"from_to", "0102"}, {"src_pack_md5", "m1"}}, {{"from_to", "0203"}, {"src_pack_md5", 5}}}),
         "Invalid src_pack_md5: "},
    };
    for (const auto& [patches, message] : cases) {
        try {
            _get_from_to_list(std::string("m1"), pack_with(patches));
            ADD_FAILURE() << "no error for " << patches.dump();
        } catch (const std::runtime_error& error) {
            // rfind with start position 0 returns 0 only when the text begins with the message, so
            // whatever detail follows the prefix is left open.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

} // namespace
} // namespace tw::main_utils
