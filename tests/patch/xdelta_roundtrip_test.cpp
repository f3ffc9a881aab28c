// The decoder against real xdelta3 output: several window sizes, sources longer and shorter than
// targets, with and without xdelta3's checksum; and damaged copies of those deltas.
#include "core/patch/vcdiff_decoder.h"
#include "patch/patch_test_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tw::patch {
namespace {

using test::Bytes;

std::span<const std::uint8_t> as_span(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool same(const ByteBuffer& decoded, const std::string& expected)
{
    return decoded.size() == expected.size() &&
           std::memcmp(decoded.data(), expected.data(), expected.size()) == 0;
}

std::string zero_runs(std::size_t size)
{
    std::string text = test::random_bytes(size, 99);
    for (std::size_t at = 0; at + 5000 < size; at += 20000)
        std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), 5000, '\0');
    return text;
}

TEST(XdeltaRoundTrip, DecodesRealDeltasExactly)
{
    test::ScratchDir dir;
    const std::string base = test::random_bytes(300 * 1024, 1);
    struct Case
    {
        const char* name;
        std::string source;
        std::string target;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"longer target, no checksum", base, test::mutate(base, 2, 7000), {"-n"}},
        {"longer target, checksum", base, test::mutate(base, 2, 7000), {}},
        {"shorter target, no checksum", base, test::mutate(base, 3, -9000), {"-n"}},
        {"shorter target, checksum", base, test::mutate(base, 3, -9000), {}},
        {"16 KiB windows, no checksum", base, test::mutate(base, 4, 123), {"-n", "-W", "16384"}},
        {"16 KiB windows, checksum", base, test::mutate(base, 4, -123), {"-W", "16384"}},
        {"unrelated target", base, test::random_bytes(200 * 1024, 6), {}},
        {"runs of zeros", base, zero_runs(250 * 1024), {}},
        {"empty source", "", test::random_bytes(5000, 7), {}},
        {"empty target", base, "", {}},
        {"source equals target", base, base, {"-n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = test::xdelta3_encode(dir.path(), c.source, c.target, c.options);
        ByteBuffer target;
        const auto error = vcdiff_decode(delta, as_span(c.source), target);
        ASSERT_FALSE(error) << *error;
        EXPECT_TRUE(same(target, c.target));
    }
}

TEST(XdeltaRoundTrip, DefaultWindowsOverSeveralMegabytes)
{
    // xdelta3 cuts targets into 8 MiB windows by default; 20 MiB gives three, each with its own
    // source range. A 1 MiB source buffer makes the source range move from window to window.
    test::ScratchDir dir;
    const std::string source = test::random_bytes(20 * 1024 * 1024, 11);
    const std::string target = test::mutate(source, 12, 100000);
    for (const auto& options : {std::vector<std::string>{"-n"}, std::vector<std::string>{},
                                std::vector<std::string>{"-n", "-B", "1048576", "-W", "262144"}}) {
        const Bytes delta = test::xdelta3_encode(dir.path(), source, target, options);
        ByteBuffer out;
        const auto error = vcdiff_decode(delta, as_span(source), out);
        ASSERT_FALSE(error) << *error;
        EXPECT_TRUE(same(out, target));
    }
}

TEST(XdeltaRoundTrip, DamagedDeltasFailOrStillMatchTheirChecksum)
{
    // With xdelta3's checksum, a damaged delta either fails or decodes to the very same target (a
    // byte the decoder never looks at); it never yields different bytes silently.
    test::ScratchDir dir;
    const std::string source = test::random_bytes(4096, 21);
    const std::string target = test::mutate(source, 22, 300);
    const Bytes delta = test::xdelta3_encode(dir.path(), source, target, {"-W", "16384"});
    int rejected = 0;
    for (std::size_t at = 0; at < delta.size(); ++at) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = delta;
            damaged[at] ^= flip;
            ByteBuffer out;
            if (vcdiff_decode(damaged, as_span(source), out))
                ++rejected;
            else
                EXPECT_TRUE(same(out, target)) << "byte " << at << " flipped with " << int(flip);
        }
    }
    EXPECT_GT(rejected, 0);
    // Truncations of a real delta: every strict prefix past the header fails or is a whole-window
    // prefix of the target.
    for (std::size_t length = 0; length < delta.size(); ++length) {
        ByteBuffer out;
        if (!vcdiff_decode(Bytes(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(length)),
                           as_span(source), out)) {
            EXPECT_TRUE(out.size() < target.size() && std::memcmp(out.data(), target.data(), out.size()) == 0)
                << "prefix " << length;
        }
    }
}

TEST(XdeltaRoundTrip, WrongSourceIsCaughtOnlyByTheChecksum)
{
    test::ScratchDir dir;
    const std::string source = test::random_bytes(8192, 31);
    const std::string target = test::mutate(source, 32, 0);
    const std::string other_source = test::random_bytes(8192, 33);
    ByteBuffer out;
    const auto with_checksum = test::xdelta3_encode(dir.path(), source, target, {});
    EXPECT_TRUE(vcdiff_decode(with_checksum, as_span(other_source), out).has_value());
    const auto without_checksum = test::xdelta3_encode(dir.path(), source, target, {"-n"});
    EXPECT_FALSE(vcdiff_decode(without_checksum, as_span(other_source), out).has_value());
    // A shorter source than the delta was made against is caught by the segment bounds.
    EXPECT_TRUE(vcdiff_decode(without_checksum, as_span(source.substr(0, 4000)), out).has_value());
}

} // namespace
} // namespace tw::patch
