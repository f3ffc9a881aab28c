// The byte encoding of record values: every kind round-trips exactly, and foreign bytes are refused.
#include "core/records/record_codec.h"
#include "local_state/local_state_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace tw;
using namespace std::string_literals;
using common::RecordList;
using common::RecordMap;
using common::RecordValue;

// Checks the CBOR encoding of records in memory, with no container or file involved. Values of
// each kind go through serialise_record and back and must match in kind and bits; hand-written
// bytes then test deserialise_record alone, first with shorter float forms it must accept, then
// with input it must refuse.
TEST(RecordCodec, EveryKindRoundTripsExactly)
{
    // Two NaNs with chosen bits: one quiet with a payload, one negative with the quiet bit clear.
    // Turning either into a standard NaN would fail the bitwise comparison.
    const double quiet_nan_with_payload = std::bit_cast<double>(std::uint64_t{0x7FF8000000012345});
    const double negative_nan = std::bit_cast<double>(std::uint64_t{0xFFF0000000000001});
    // The integers straddle the CBOR length steps: 23 fits in the first byte, 24 needs one more,
    // 256 two, 65536 four and 4294967296 eight. The 70000-character text likewise needs a
    // four-byte length.
    const RecordValue values[] = {
        nullptr,
        false,
        true,
        0,
        -1,
        23,
        24,
        255,
        256,
        65535,
        65536,
        std::int64_t{4294967295},
        std::int64_t{4294967296},
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        0.0,
        -0.0,
        1.0,
        0.1,
        1.5e300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        quiet_nan_with_payload,
        negative_nan,
        1700000000.1234567,
        "",
        "text",
        "Привет, 世界",
        std::string("nul\0inside", 10),
        std::string(70000, 'x'),
        RecordList{},
        RecordMap{},
        RecordList{1, 1.0, "1", true, nullptr},
        RecordMap{{"", 0}, {"nested", RecordMap{{"deeper", RecordList{RecordList{}}}}}},
    };
    for (const RecordValue& value : values) {
        SCOPED_TRACE(test::describe(value));
        const RecordValue back = common::deserialise_record(common::serialise_record(value));
        EXPECT_TRUE(test::same_record(back, value)) << test::describe(back);
    }
}

TEST(RecordCodec, AcceptsHalfAndSingleFloatsOfOtherCborWriters)
{
    // Half 3C00 has exponent 15, equal to the bias, so it is 1.0; 0001 is the smallest subnormal,
    // 2 to the power -24. The s suffix or an explicit length keeps the NUL bytes.
    const std::pair<std::string, double> cases[] = {
        {"\xF9\x3C\x00"s, 1.0},
        {"\xF9\x80\x00"s, -0.0},
        {"\xF9\x00\x01"s, std::ldexp(1.0, -24)},
        {"\xF9\x7C\x00"s, INFINITY},
        {std::string("\xFA\x3F\xC0\x00\x00", 5), 1.5},
    };
    for (const auto& [bytes, expected] : cases) {
        const RecordValue value = common::deserialise_record(bytes);
        // A whole number such as 1.0 must still arrive as a float, not as an integer.
        ASSERT_NE(value.get_if<double>(), nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value.get_if<double>()),
                  std::bit_cast<std::uint64_t>(expected));
    }
}

TEST(RecordCodec, RefusesBytesThatAreNotExactlyOneRecord)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += '\x81'; // a one-item array, nested 300 times
    // The closing null completes the innermost array, so the bytes are well formed and depth is
    // the only reason left to refuse them.
    deep += '\xF6';
    // The oversized array claims 2 to the 64th minus 1 items with none following, so its count
    // cannot be trusted for allocation. The two integer cases are 2 to the 63rd and -1 minus 2 to
    // the 63rd, each one step outside the signed range.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"trailing byte", "\xF6\xF6"},
        {"byte string", "\x41x"},
        {"tag", "\xC1\x00"s},
        {"indefinite array", "\x9F\xFF"},
        {"undefined", "\xF7"},
        {"other simple value", std::string("\xE0")},
        {"map with an integer key", "\xA1\x01\x02"},
        {"repeated map key", "\xA2\x61k\x01\x61k\x02"},
        {"text cut short", "\x65"s + "abc"},
        {"array longer than the data", std::string("\x9B\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9)},
        {"map longer than the data", std::string("\xBA\x7F\xFF\xFF\xFF", 5)},
        {"integer above 64-bit signed", std::string("\x1B\x80\x00\x00\x00\x00\x00\x00\x00", 9)},
        {"integer below 64-bit signed", std::string("\x3B\x80\x00\x00\x00\x00\x00\x00\x00", 9)},
        {"reserved length", "\x1C"},
        {"float cut short", "\xFB\x00\x01"s},
        {"nesting too deep", deep},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(common::deserialise_record(bytes), common::RecordEncodingError);
    }
}
