// The figures of the progress record: speed text, time left, percent of both systems, readable sizes.
#include "core/downloads/download_progress.h"
#include "core/downloads/http_download_system.h"
#include "core/downloads/rate_meter.h"

#include <gtest/gtest.h>

namespace tw::download_manager {
namespace {

// Sixty-four bits wide so that products such as 5 * 1024 * MiB, which is 5368709120, don't
// overflow a 32-bit int.
constexpr std::int64_t MiB = 1048576;

TEST(DownloadProgressTest, SpeedTextIsMegabitsWithOneDecimal)
{
    // A megabit here is 1048576 bits, so 131072 bytes * 8 give exactly 1.0. The row 13107 gives
    // 0.09999 and must read "0.1", which shows that the text is rounded and not cut off.
    const struct
    {
        double bytes_per_second;
        const char* expected;
    } cases[] = {{0, "0.0"}, {131072, "1.0"}, {196608, "1.5"}, {13107, "0.1"}, {1310720, "10.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(bytes_to_megabits(c.bytes_per_second), c.expected) << c.bytes_per_second;
}

TEST(DownloadProgressTest, TimeLeftWrapsAtOneDayAndIsUnknownWithoutRate)
{
    // The seconds left are (total - done) / rate. 90000 s less one day of 86400 s leave 3600 s,
    // hence "01:00:00".
    const struct
    {
        std::int64_t total, done;
        double rate;
        const char* expected;
    } cases[] = {
        {90000, 0, 1, "01:00:00"},                         // 25 hours show as one
        {3661, 0, 1, "01:01:01"},  {10, 0, 4, "00:00:02"}, // 2.5 s: the fraction is dropped
        {100, 0, 0, "--:--:--"},                           // no rate
        {100, 100, 5, "--:--:--"},                         // nothing left
        {100, 150, 5, "--:--:--"},                         // more than announced arrived
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_time_left(c.total, c.done, c.rate), c.expected)
            << c.total << " " << c.done << " " << c.rate;
}

TEST(DownloadProgressTest, TorrentPercentIsCappedUntilComplete)
{
    // The flag decides the last percent: 200 of 200 MiB would be 100 but stays at 99 until
    // `complete` is set. With a total of 0 there is nothing to divide by, so the flag alone gives
    // 0 or 100.
    const struct
    {
        std::int64_t done, total;
        bool complete;
        std::int64_t expected;
    } cases[] = {
        {150 * MiB, 200 * MiB, false, 75}, // two torrents of 100 MiB: one finished, one half done
        {200 * MiB, 200 * MiB, false, 99}, // all data there, one torrent not yet reported finished
        {200 * MiB, 200 * MiB, true, 100}, {0, 0, false, 0}, {0, 0, true, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(torrent_percent(c.done, c.total, c.complete), c.expected) << c.done << "/" << c.total;
    EXPECT_EQ(to_mebibytes(150 * MiB), 150);
    // Whole mebibytes only: one byte short of the first still counts as 0.
    EXPECT_EQ(to_mebibytes(MiB - 1), 0);
}

TEST(DownloadProgressTest, HttpPercentIsNotCappedAndZeroWithoutTotal)
{
    // Unlike the torrent figure this one may pass 100, as 300 of 100 bytes shows, so a caller
    // can't rely on an upper bound.
    EXPECT_EQ(http_percent(50, 100), 50);
    EXPECT_EQ(http_percent(5 * MiB, 0), 0);
    EXPECT_EQ(http_percent(300, 100), 300);
}

TEST(DownloadProgressTest, FixedRecordAtTheStart)
{
    // The speed is the bare "0" here, not the "0.0" that bytes_to_megabits gives for no rate; the
    // records are compared as text.
    EXPECT_EQ(resume_progress(), (DownloadProgress{0, 0, 0, "0", "--:--:--"}));
}

// Readings one second apart unless the row says otherwise; the rate is over the measured time.
TEST(DownloadProgressTest, RateIsTheCounterGrowthOverTheMeasuredTime)
{
    using namespace std::chrono_literals;
    // In the window row the reading at 1000 ms is the oldest one kept at 4000 ms: (13 - 10) MiB
    // over 3 s is 1 MiB/s, where counting from 0 ms would give 3.25. In the restart row the fall
    // to 0 drops what came before, leaving 1 MiB over 0.5 s.
    const struct
    {
        const char* what;
        std::vector<std::pair<std::chrono::milliseconds, std::int64_t>> readings; // (time, counter)
        double expected;
    } cases[] = {
        {"one reading has no interval", {{0ms, 500}}, 0},
        {"the first interval counts in full, no ramp", {{0ms, 0}, {1000ms, 4 * MiB}}, 4.0 * MiB},
        {"a round that came late is measured, not assumed", {{0ms, 0}, {2000ms, 4 * MiB}}, 2.0 * MiB},
        {"older readings leave the 3 s window",
         {{0ms, 0}, {1000ms, 10 * MiB}, {2000ms, 11 * MiB}, {3000ms, 12 * MiB}, {4000ms, 13 * MiB}},
         1.0 * MiB},
        {"a counter that restarted measures afresh",
         {{0ms, 0}, {1000ms, 8 * MiB}, {2000ms, 0}, {2500ms, MiB}},
         2.0 * MiB},
    };
    for (const auto& c : cases) {
        RateMeter meter;
        // The times are made up from a fixed point, so the test neither sleeps nor depends on the
        // machine's load.
        const auto start = RateMeter::Clock::time_point{} + 1h;
        double rate = -1;
        for (const auto& [at, bytes] : c.readings)
            rate = meter.add(start + at, bytes);
        // Only the rate returned for the last reading of a row is compared.
        EXPECT_DOUBLE_EQ(rate, c.expected) << c.what;
    }
}

TEST(DownloadProgressTest, ReadableSizesForTheLog)
{
    // Units change at 1024, not 1000, and bytes are shown without a decimal.
    const struct
    {
        std::int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 B"},      {1023, "1023 B"},        {1024, "1.0 KB"},       {1536, "1.5 KB"},
        {MiB, "1.0 MB"}, {MiB * 3 / 2, "1.5 MB"}, {1024 * MiB, "1.0 GB"}, {5 * 1024 * MiB, "5.0 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(_format_size(c.bytes), c.expected) << c.bytes;
}

TEST(DownloadProgressTest, UrisOfEntries)
{
    // The folders of an entry are kept, and ".zip" is appended even where the name already ends in
    // ".patch".
    EXPECT_EQ(
        make_uris({"packs/base", "patches/3-4/base_3-4.patch"}),
        (std::vector<std::string>{"binaries/packs/base.zip", "binaries/patches/3-4/base_3-4.patch.zip"}));
}

} // namespace
} // namespace tw::download_manager
