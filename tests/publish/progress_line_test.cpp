// The publication's progress line: what a person reads on a terminal while a large pack is archived,
// delta-encoded or hashed.
#include "progress_line.h"

#include <gtest/gtest.h>

namespace tw::publish {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

TEST(ProgressLineText, ShowsPercentSizesSpeedAndTimeLeft)
{
    struct Case
    {
        std::uint64_t done;
        std::uint64_t total;
        double elapsed;
        std::string expected_tail;
    };
    const Case cases[] = {
        {0, 512 * MIB, 0.0, "   0%  0.0/512.0 MiB  0.0 MiB/s  --:-- left"},
        {256 * MIB, 512 * MIB, 2.0, "  50%  256.0/512.0 MiB  128.0 MiB/s  0:02 left"},
        {64 * MIB, 512 * MIB, 10.0, "  12%  64.0/512.0 MiB  6.4 MiB/s  1:10 left"},
        // A last piece reported past the end is the end, not more than all of it.
        {600 * MIB, 512 * MIB, 4.0, " 100%  512.0/512.0 MiB  128.0 MiB/s  0:00 left"},
        {0, 0, 1.0, " 100%  0.0/0.0 MiB  0.0 MiB/s  --:-- left"},
    };
    for (const auto& c : cases) {
        const std::string text = progress_text("hashing world.tw.zip", c.done, c.total, c.elapsed, 200);
        EXPECT_TRUE(text.starts_with("hashing world.tw.zip [")) << text;
        EXPECT_TRUE(text.ends_with(c.expected_tail)) << text;
    }
}

TEST(ProgressLineText, BarFillsWithTheFractionAndTheLineFitsTheTerminal)
{
    const std::string half = progress_text("archiving x", 50, 100, 1.0, 200);
    const auto open = half.find('['), close = half.find(']');
    ASSERT_NE(close, std::string::npos);
    const std::string bar = half.substr(open + 1, close - open - 1);
    EXPECT_EQ(bar.size(), 30U);
    EXPECT_EQ(bar, std::string(15, '#') + std::string(15, '.'));

    for (const int columns : {80, 40, 10, 1})
        EXPECT_LT(progress_text("archiving a_long_pack_name.tw", 1, 3, 1.0, columns).size(),
                  static_cast<std::size_t>(std::max(columns, 1)))
            << columns;
}

} // namespace
} // namespace tw::publish
