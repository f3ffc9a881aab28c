// The decoder on hand-made streams: the RFC's instructions and address modes, open-vcdiff's extended
// format, checksums, target segments, and malformed input of every kind.
#include "core/patch/vcdiff_decoder.h"
#include "patch/patch_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tw::patch {
namespace {

using test::build_stream;
using test::Bytes;
using test::to_bytes;
using test::varint;
using test::Window;

// The fourth header byte selects the format. It decides whether payloads may be interleaved with
// opcodes and how a checksum is encoded and seeded.
constexpr std::uint8_t RFC = 0x00;
constexpr std::uint8_t EXTENDED = 'S';

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The low half of the seed starts the byte sum and the high half the sum of sums. Seed 1 is the
// usual Adler-32 start; for "a" it gives 0x00620062, while seed 0 gives 0x00610061. Reducing at
// each step keeps both sums below 65521.
std::uint32_t adler(std::uint32_t seed, const std::string& text)
{
    std::uint32_t a = seed & 0xffff, b = seed >> 16;
    for (unsigned char c : text) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

Bytes big_endian(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Check `ok` before using `text`, since a decoded target and an error message share the field.
struct Outcome
{
    bool ok = false;
    std::string text; // the target, or the error
};

// Turns the decoder's optional error into an Outcome. On failure, whatever had been written to the
// target is dropped and only the message is kept.
Outcome decode(const Bytes& delta, const std::string& source, const DecodeLimits& limits = {})
{
    ByteBuffer target;
    const auto error =
        vcdiff_decode(delta, std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()),
                      target, limits);
    if (error)
        return {false, *error};
    return {true, std::string(target.begin(), target.end())};
}

// Opcodes of the default code table.
std::uint8_t add(int size)
{
    // Sizes 1 to 17 have their own opcodes, 2 to 18, so add(2) is 3. A larger size needs add(0)
    // and a varint.
    return static_cast<std::uint8_t>(1 + size);
} // size 0: varint follows
// Each mode owns 16 opcodes from 19 on: one for an explicit size, then sizes 4 to 18. copy(1, 6)
// is 20 + 16 + 2 = 38; sizes 1 to 3 have no opcode of their own.
std::uint8_t copy(int mode, int size)
{
    return static_cast<std::uint8_t>(size == 0 ? 19 + 16 * mode : 20 + 16 * mode + size - 4);
}
// RUN has no built-in size, so a varint length always follows the opcode.
constexpr std::uint8_t RUN = 0;

const std::string SOURCE = "abcdefghij";
// COPY "cdef" from the source, ADD "XY", RUN "zzz", then COPY 6 from the target at 4, which
// overlaps its own output and repeats "XYzzz".
const std::string EXPECTED = "cdefXYzzzXYzzzX";

// The base that most malformed cases alter. The instructions produce 4 + 2 + 3 + 6 = 15 bytes,
// exactly the target size, and use up both the data and the address section. The 10 source bytes
// take addresses 0 to 9, so the target begins at address 10.
Window plain_window()
{
    Window window;
    window.indicator = 0x01;
    window.segment_size = SOURCE.size();
    window.target_size = EXPECTED.size();
    window.data = to_bytes("XYz");
    window.instructions = {copy(0, 4), add(2), RUN, 3, copy(1, 6)};
    window.addresses = cat({varint(2), varint(5)}); // SELF 2; HERE 19 - 5 = 14 (target offset 4)
    return window;
}

// The same target, open-vcdiff's interleaved layout: every payload follows its opcode.
Window interleaved_window()
{
    Window window;
    window.indicator = 0x01;
    window.segment_size = SOURCE.size();
    window.target_size = EXPECTED.size();
    // The numbers 2 and 5 are the COPY addresses and 3 is the RUN length, which comes before the
    // byte to repeat. The data and address sections stay empty.
    window.instructions = {copy(0, 4), 2, add(2), 'X', 'Y', RUN, 3, 'z', copy(1, 6), 5};
    return window;
}

TEST(VcdiffDecoder, DecodesHandMadeStreams)
{
    const std::string digits = "0123456789";
    std::string wide_source(1000, '\0');
    // The i / 256 term keeps positions 256 apart from looking alike. Without it slice(44) would
    // equal slice(300), and a SAME address resolved to 44 instead of 300 would go unnoticed.
    for (std::size_t i = 0; i < wide_source.size(); ++i)
        wide_source[i] = static_cast<char>(i * 7 + i / 256);
    auto slice = [&](std::size_t at) { return wide_source.substr(at, 4); };

    Window span_window; // COPY from the source that runs on into the target window
    span_window.indicator = 0x01;
    span_window.segment_size = 4;
    span_window.target_size = 8;
    span_window.data = to_bytes("ab");
    // ADD puts "ab" at addresses 4 and 5. The COPY from 2 then takes "23" from the source, "ab"
    // from the target, and finally the "23" it has just written itself.
    span_window.instructions = {add(2), copy(0, 6)};
    span_window.addresses = varint(2);

    Window modes_window; // SELF, NEAR and SAME addresses
    modes_window.indicator = 0x01;
    modes_window.segment_size = wide_source.size();
    modes_window.target_size = 24;
    modes_window.instructions = {copy(0, 4), copy(2, 4), copy(6, 4), copy(3, 4), copy(0, 4), copy(7, 4)};
    // The decoded addresses are 5, 6, 5, 16, 300 and 300. Mode 2 adds 1 to the first NEAR slot
    // (5), and mode 3 adds 10 to the second (6). Modes 6 and 7 take one raw byte rather than a
    // varint: 5 finds the 5 stored earlier, and 44 in the second block of 256 finds 300, as 256 +
    // 44 = 300.
    modes_window.addresses = cat({varint(5), varint(1), {5}, varint(10), varint(300), {44}});

    Window pair_window; // double opcodes: ADD 1 + COPY 4 (163) and COPY 4 + ADD 1 (247)
    pair_window.indicator = 0x01;
    pair_window.segment_size = digits.size();
    pair_window.target_size = 10;
    pair_window.data = to_bytes("QR");
    pair_window.instructions = {163, 247};
    pair_window.addresses = cat({varint(0), varint(6)});

    Window pair_interleaved = pair_window;
    pair_interleaved.data.clear();
    pair_interleaved.addresses.clear();
    // Payloads follow the order of the two halves: 163 takes its data byte before the address, 247
    // its address before the data byte.
    pair_interleaved.instructions = {163, 'Q', 0, 247, 6, 'R'};

    // Twenty bytes exceed the largest ADD size with its own opcode, so the size has to travel as a
    // varint.
    Window no_source_add; // a window with neither source bit, ADD with a varint size
    no_source_add.target_size = 20;
    no_source_add.data = to_bytes("twenty bytes of text");
    no_source_add.instructions = cat({{add(0)}, varint(20)});

    // The source bit is set but segment and target are both empty, which is valid and adds nothing
    // to the output.
    Window empty_window;
    empty_window.indicator = 0x01;

    struct Case
    {
        const char* name;
        Bytes delta;
        std::string source;
        std::string expected;
    };
    // The two-window case reuses identical addresses: they count from each window's own segment,
    // so the second window decodes to the same text as the first.
    const std::vector<Case> cases = {
        {"rfc plain", build_stream(RFC, {plain_window()}), SOURCE, EXPECTED},
        {"extended, separate sections", build_stream(EXTENDED, {plain_window()}), SOURCE, EXPECTED},
        {"extended, interleaved", build_stream(EXTENDED, {interleaved_window()}), SOURCE, EXPECTED},
        {"copy from source into target", build_stream(RFC, {span_window}), "0123", "ab23ab23"},
        {"address modes", build_stream(RFC, {modes_window}), wide_source,
         slice(5) + slice(6) + slice(5) + slice(16) + slice(300) + slice(300)},
        {"double opcodes", build_stream(RFC, {pair_window}), digits, "Q01236789R"},
        {"double opcodes interleaved", build_stream(EXTENDED, {pair_interleaved}), digits, "Q01236789R"},
        {"window without source", build_stream(RFC, {no_source_add}), "", "twenty bytes of text"},
        {"two windows", build_stream(RFC, {plain_window(), plain_window()}), SOURCE, EXPECTED + EXPECTED},
        {"application header skipped",
         build_stream(RFC, {plain_window()}, 0x04, cat({varint(3), to_bytes("app")})), SOURCE, EXPECTED},
        {"no windows", build_stream(RFC, {}), SOURCE, ""},
        {"empty window", build_stream(RFC, {empty_window}), SOURCE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.delta, c.source);
        ASSERT_TRUE(outcome.ok) << outcome.text;
        EXPECT_EQ(outcome.text, c.expected);
    }
}

TEST(VcdiffDecoder, LongSelfOverlappingCopyRepeatsItsPeriod)
{
    // "abb" from ADD and RUN, then COPY 300 from offset 0: the output repeats with period 3. The
    // expectation is built byte by byte, the way the format defines an overlapping copy.
    Window window;
    window.target_size = 303;
    window.data = to_bytes("ab");
    // The RUN adds two b's. Neither 300 nor any size above 18 fits a COPY opcode, hence copy(0, 0)
    // with a varint.
    window.instructions = cat({{add(1), RUN}, varint(2), {copy(0, 0)}, varint(300)});
    window.addresses = varint(0);
    const Outcome outcome = decode(build_stream(RFC, {window}), "");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    // Each step appends the character three places back from the end. A decoder that copies the
    // whole 300 bytes in one block would read output that does not exist yet.
    std::string expected = "abb";
    for (int i = 0; i < 300; ++i)
        expected += expected[i];
    EXPECT_EQ(outcome.text, expected);
}

TEST(VcdiffDecoder, ChecksumsFollowEachFormatsSeed)
{
    struct Case
    {
        const char* name;
        std::uint8_t version;
        Bytes checksum;
        bool ok;
    };
    // Each format is also given the other's seed, so a decoder that used one seed for both would
    // fail here. The last case flips a single bit of an otherwise correct checksum.
    const std::vector<Case> cases = {
        {"extended, seed 0 varint", EXTENDED, varint(adler(0, EXPECTED)), true},
        {"extended, seed 1 rejected", EXTENDED, varint(adler(1, EXPECTED)), false},
        {"rfc, seed 1 big-endian", RFC, big_endian(adler(1, EXPECTED)), true},
        {"rfc, seed 0 rejected", RFC, big_endian(adler(0, EXPECTED)), false},
        {"rfc, one bit off", RFC, big_endian(adler(1, EXPECTED) ^ 0x100), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, since the indicator and checksum are changed below.
        Window window = plain_window();
        window.indicator |= 0x04;
        window.checksum = c.checksum;
        const Outcome outcome = decode(build_stream(c.version, {window}), SOURCE);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.text;
        if (c.ok) {
            EXPECT_EQ(outcome.text, EXPECTED);
        }
    }
    // Interleaved with a checksum, as open-vcdiff writes it with both options on.
    Window window = interleaved_window();
    window.indicator |= 0x04;
    window.checksum = varint(adler(0, EXPECTED));
    const Outcome outcome = decode(build_stream(EXTENDED, {window}), SOURCE);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, EXPECTED);
    // An empty window's seed-0 checksum is 0.
    Window empty;
    empty.indicator = 0x04;
    empty.checksum = varint(0);
    EXPECT_TRUE(decode(build_stream(EXTENDED, {empty}), "").ok);
}

TEST(VcdiffDecoder, TargetSegmentsCopyFromEarlierWindows)
{
    Window first;
    first.target_size = 11;
    first.data = to_bytes("hello world");
    first.instructions = {add(11)};

    Window second;
    second.indicator = 0x02;
    second.segment_size = 5;
    second.segment_position = 6; // "world"
    second.target_size = 11;
    second.data = to_bytes("!");
    // The source is empty, so the copies can only draw on decoded output. With a 5-byte segment,
    // address 0 is the "world" of the first window and address 5 is the first byte of this
    // window's target.
    second.instructions = {copy(0, 5), add(1), copy(0, 5)};
    second.addresses = cat({varint(0), varint(5)}); // the segment, then this window's own "world"
    const Outcome outcome = decode(build_stream(EXTENDED, {first, second}), "");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "hello worldworld!world");

    Window beyond = second;
    beyond.segment_position = 7; // 7 + 5 > 11 decoded so far
    EXPECT_FALSE(decode(build_stream(EXTENDED, {first, beyond}), "").ok);
    // A target segment cannot refer to its own window.
    EXPECT_FALSE(decode(build_stream(EXTENDED, {second}), "").ok);
}

TEST(VcdiffDecoder, RejectsMalformedStreams)
{
    using Edit = std::function<void(Window&)>;
    // The edit comes before the build, so the section lengths are recomputed and the stream
    // carries only the intended contradiction. Use with_byte instead for bytes the builder writes
    // itself.
    auto stream = [](const Edit& edit, std::uint8_t version = RFC) {
        Window window = plain_window();
        edit(window);
        return build_stream(version, {window});
    };
    // All its varints fit in one byte, which is what makes fixed offsets usable: 5 header bytes, 4
    // up to and including the encoding length, then 15 of encoding, 24 in total.
    Bytes good = build_stream(RFC, {plain_window()});
    auto with_byte = [&](std::size_t at, std::uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Header bytes: magic 0-2, version 3, indicator 4, then the window indicator 5.
    struct Case
    {
        const char* name;
        Bytes delta;
        DecodeLimits limits;
    };
    const DecodeLimits defaults;
    // Many cases miss a bound by exactly one: a segment of 11 in a 10-byte source, a window limit
    // of 14 for 15 bytes, a total limit of 29 for 30, and declared targets of 14 and 16. An
    // off-by-one in the decoder's checks shows up here.
    const std::vector<Case> cases = {
        {"empty input", {}, defaults},
        {"header cut short", Bytes(good.begin(), good.begin() + 4), defaults},
        {"wrong magic", with_byte(0, 0xD7), defaults},
        {"unknown version", with_byte(3, 0x01), defaults},
        {"secondary compression", cat({{0xD6, 0xC3, 0xC4, 0, 0x01, 2}, Bytes(good.begin() + 5, good.end())}),
         defaults},
        {"custom code table", with_byte(4, 0x02), defaults},
        {"unknown header bit", with_byte(4, 0x08), defaults},
        {"application header beyond input", build_stream(RFC, {}, 0x04, varint(10)), defaults},
        {"unknown window bit", with_byte(5, 0x09), defaults},
        {"source and target bits", with_byte(5, 0x03), defaults},
        {"source segment beyond the source", stream([](Window& w) { w.segment_size = 11; }), defaults},
        {"source position beyond the source", stream([](Window& w) { w.segment_position = 1; }), defaults},
        {"huge source position", stream([](Window& w) { w.segment_position = ~0ull >> 1; }), defaults},
        {"delta encoding beyond input", Bytes(good.begin(), good.end() - 1), defaults},
        {"target window over the limit", good, DecodeLimits{.max_window_size = 14, .max_target_size = 100}},
        {"target over the limit", build_stream(RFC, {plain_window(), plain_window()}),
         DecodeLimits{.max_window_size = 100, .max_target_size = 29}},
        // Byte 10 is the Delta_Indicator: header 5, window indicator, segment size and position, the
        // encoding length and the target window length take one byte each here.
        {"compressed sections", with_byte(10, 0x01), defaults},
        {"ADD beyond the data section", stream([](Window& w) { w.data = to_bytes("X"); }), defaults},
        {"RUN without its byte", stream([](Window& w) { w.data = to_bytes("XY"); }), defaults},
        {"unused data bytes", stream([](Window& w) { w.data = to_bytes("XYzz"); }), defaults},
        {"unused address bytes", stream([](Window& w) { w.addresses.push_back(1); }), defaults},
        {"address at here", stream([](Window& w) {
             // Nothing has been produced when the first COPY runs, so address 10 is the byte about
             // to be written. Only 0 to 9 are valid.
             w.addresses = cat({varint(10), varint(5)});
         }),
         defaults},
        {"HERE before the window start", stream([](Window& w) {
             // The second COPY runs at address 19, so a distance of 20 would land at -1.
             w.addresses = cat({varint(2), varint(20)});
         }),
         defaults},
        {"instruction beyond the window", stream([](Window& w) { w.target_size = 14; }), defaults},
        {"window shorter than declared", stream([](Window& w) { w.target_size = 16; }), defaults},
        {"address missing", stream([](Window& w) { w.addresses = varint(2); }), defaults},
        {"size varint cut off", stream([](Window& w) { w.instructions = {copy(0, 0)}; }), defaults},
        {"integer over 64 bits", stream([](Window& w) {
             // Eleven groups of 7 bits make 77 bits, and the continuation bits keep the integer
             // going past what 64 bits can hold.
             w.instructions = cat({{add(0)}, Bytes(10, 0xFF), {0x7F}});
         }),
         defaults},
        {"huge ADD size", stream([](Window& w) {
             // This is 2^62 - 1, which still fits in 64 bits. The integer itself reads correctly,
             // so the refusal has to come from checking the size.
             w.instructions = cat({{add(0)}, varint(~0ull >> 2)});
         }),
         defaults},
        {"checksum cut off", stream([](Window& w) {
             // The RFC stream's checksum takes four bytes. The builder counts only these two into
             // the encoding length, so the sections come up two bytes short.
             w.indicator |= 0x04;
             w.checksum = {1, 2};
         }),
         defaults},
        {"checksum over 32 bits",
         stream(
             [](Window& w) {
                 w.indicator |= 0x04;
                 // One more than the largest 32-bit value, yet a well-formed varint, so only a
                 // range check can refuse it.
                 w.checksum = varint(1ull << 32);
             },
             EXTENDED),
         defaults},
        {"interleaved payload missing", build_stream(EXTENDED, {[] {
                                                         Window w = interleaved_window();
                                                         // Removes the address of the final COPY. The builder
                                                         // recomputes the lengths, so the input is complete
                                                         // and the gap shows only when the last opcode looks
                                                         // for its payload.
                                                         w.instructions.pop_back();
                                                         return w;
                                                     }()}),
         defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.delta, SOURCE, c.limits);
        // EXPECT rather than ASSERT, so one accepted stream does not hide the cases after it. A
        // refusal must also come with a message.
        EXPECT_FALSE(outcome.ok) << "decoded to: " << outcome.text;
        EXPECT_FALSE(outcome.text.empty());
    }
}

// Both streams are 24 bytes long. Cuts at 0 to 4 break the header, and cuts at 6 to 23 leave a
// window that has begun but lacks bytes its lengths promise. The loop stops short of the full
// size, where decoding would succeed.
TEST(VcdiffDecoder, EveryTruncationOfAWindowIsRejected)
{
    for (const Bytes& full :
         {build_stream(RFC, {plain_window()}), build_stream(EXTENDED, {interleaved_window()})}) {
        for (std::size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(length);
            const Outcome outcome = decode(Bytes(full.begin(), full.begin() + length), SOURCE);
            // Five bytes are a complete header without windows: a valid, empty target.
            EXPECT_EQ(outcome.ok, length == 5) << outcome.text;
        }
    }
}

} // namespace
} // namespace tw::patch
