// parse_path: the pairing of download list entries with archive names, and where it breaks.
#include "core/patch/patch_names.h"

#include <gtest/gtest.h>

namespace tw::patch {
namespace {

TEST(ParsePath, FollowsTheRegularExpression)
{
    struct Case
    {
        std::string text;
        std::string pack;
        std::optional<std::string> patch;
    };
    const std::vector<Case> cases = {
        // The pairs the naming rules promise.
        {"patches/v1v2/pack_v1v2.patch", "pack", "pack_v1v2.patch"},
        {"pack_v1v2.patch.zip", "pack", "pack_v1v2.patch"},
        {"packs/pack", "pack", std::nullopt},
        {"pack.zip", "pack", std::nullopt},
        {"packs\\pack.zip", "pack", std::nullopt},
        // Greedy capture: the pack name ends at the last usable underscore.
        {"my_pack_0102.patch.zip", "my_pack", "my_pack_0102.patch"},
        {"a_b_c.patch", "a_b", "a_b_c.patch"},
        {"a__b.patch", "a_", "a__b.patch"},
        // Labels with an underscore, a dot or a dash break the pairing.
        {"patches/a_b/pack_a_b.patch", "pack_a", "pack_a_b.patch"},
        {"pack_a_b.patch.zip", "pack_a", "pack_a_b.patch"},
        {"patches/1.2/pack_1.2.patch", "pack_1.2", std::nullopt},
        {"pack_1.2.patch.zip", "pack_1.2.patch", std::nullopt},
        {"pack_1-2.patch", "pack_1-2", std::nullopt},
        {"pack_1-2.patch.zip", "pack_1-2.patch", std::nullopt},
        // Any one character before "patch", but not a line break; the leftmost match wins.
        {"pack_v1xpatch", "pack", "pack_v1xpatch"},
        {"pack_v1\npatch", "pack_v1\npatch", std::nullopt},
        {"p_q.patchy", "p", "p_q.patch"},
        {"a_b.patch/c_d.patch", "a", "a_b.patch"},
        {"x_y.patch_z_w.patch", "x", "x_y.patch"},
        {"-pk_v1.patch", "pk", "pk_v1.patch"},
        {"a_bpatch.patch", "a", "a_bpatch.patch"},
        // Both runs of word characters must be non-empty.
        {"ab_.patch", "ab_", std::nullopt},
        {"_a.patch", "_a", std::nullopt},
        {"", "", std::nullopt},
        // Non-ASCII letters are word characters; "." takes one whole character.
        {"пак_v1.patch.zip", "пак", "пак_v1.patch"},
        {"pack_v1ё"
         "patch",
         "pack", "pack_v1ёpatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedPath parsed = parse_path(c.text);
        EXPECT_EQ(parsed.pack, c.pack);
        EXPECT_EQ(parsed.patch, c.patch);
    }
}

} // namespace
} // namespace tw::patch
