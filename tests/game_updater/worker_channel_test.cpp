// The worker channel's lines: every message reads back as written, names with line breaks included.
#include "core/game_updater/worker_channel.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace tw::game_updater::channel {
namespace {

TEST(WorkerChannel, ProgressReadsBackAsTheSameFloat)
{
    // A locale with a decimal comma must not change the wire format (the GUI sets the C locale).
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (float value : {0.0f, 100.0f, 33.333332f, 100.0f / 7.0f * 3.0f, 1e-7f, 99.99999f}) {
        const auto message = parse(format_progress(value));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->kind, Kind::progress);
        EXPECT_EQ(message->number, value);
    }
    std::setlocale(LC_NUMERIC, "C");
}

TEST(WorkerChannel, EveryKindRoundTrips)
{
    auto flag = parse(format_flag(Kind::complete, true));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->kind, Kind::complete);
    EXPECT_TRUE(flag->flag);
    flag = parse(format_flag(Kind::access_error, false));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->kind, Kind::access_error);
    EXPECT_FALSE(flag->flag);

    const std::string odd_name = "/root/packs/a\nb\\c\r d.tw";
    const auto exc = parse(format_exc(odd_name));
    ASSERT_TRUE(exc);
    EXPECT_EQ(exc->kind, Kind::exc);
    EXPECT_EQ(exc->text, odd_name);
    EXPECT_EQ(format_exc(odd_name).find('\n'), std::string::npos);

    const auto alive = parse(format_alive(123456789012345ull));
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->kind, Kind::alive);
    EXPECT_EQ(alive->bytes, 123456789012345ull);

    const auto done = parse(format_done());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, Kind::done);
}

TEST(WorkerChannel, RejectsLinesThatAreNoMessage)
{
    for (const char* line : {"", "progress", "progress x", "progress 1.5x", "complete 2", "access_error",
                             "alive -1", "alive 12a", "done now", "hello 1"})
        EXPECT_FALSE(parse(line)) << line;
}

} // namespace
} // namespace tw::game_updater::channel
