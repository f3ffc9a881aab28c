// Patch files applied in place: growth, shrinking, empty patches, the magic, short files, failures
// half-way, and packs at the real 64 MiB window size; the patched pack's digest from the decoded pieces.
#include "base/errors.h"
#include "core/patch/patch_file.h"
#include "patch/patch_test_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tw::patch {
namespace {

using test::Bytes;
using test::read_file;
using test::to_string;
using test::write_file;

// Window size for both making and applying the test patches. The two sides must agree, because the
// patch file carries only the magic, a record count and the length-prefixed deltas, not the window
// size. At 64 KiB a pack of a few hundred kilobytes already spans several records.
constexpr std::uint64_t SMALL_CHUNK = 64 * 1024;

// Changes the window size alone. Tests add their own journal or digest callback to the returned
// copy.
PatchOptions small_chunks()
{
    PatchOptions options;
    options.chunk_size = SMALL_CHUNK;
    return options;
}

// Runs file_patch_inplace and returns the error text, or "" on success.
template <class Error>
std::string failure_of(const std::filesystem::path& pack, const std::filesystem::path& patch,
                       const PatchOptions& options = {})
{
    // Only Error and types derived from it are turned into text; any other exception leaves the
    // function and fails the calling test. A false return is reported by the expectation inside,
    // yet still ends in "".
    try {
        EXPECT_TRUE(file_patch_inplace(pack, patch, options));
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

// The third row shows the byte order: a 4 in the fourth byte counts 4 * 2^24 = 67108864. The last
// row has the top bit set and must stay a large unsigned value, not become -1.
TEST(PatchFile, DecodeInt64IsLittleEndian)
{
    const std::vector<std::pair<Bytes, std::uint64_t>> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0}, 67108864},
        {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEFull},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ~0ull},
    };
    for (const auto& [bytes, value] : cases)
        EXPECT_EQ(decode_int64(std::span<const std::uint8_t, 8>(bytes.data(), 8)), value);
}

TEST(PatchFile, AppliesRealDeltasInPlace)
{
    // Windows past the old pack's end are read short or empty; the pack grows or is truncated.
    test::ScratchDir dir;
    // 5 * 65536 + 1234 = 328914 bytes: five full windows and a short sixth. The first case grows
    // this to 460063 bytes, which takes eight windows, so the last two have no old bytes to read.
    const std::string old_pack = test::random_bytes(5 * SMALL_CHUNK + 1234, 41);
    struct Case
    {
        const char* name;
        std::string new_pack;
        // Extra arguments for the tool that makes the deltas. The checksum case is the one that
        // leaves "-n" out.
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"longer", test::mutate(old_pack, 42, 2 * SMALL_CHUNK + 77), {"-n"}},
        {"longer, checksums", test::mutate(old_pack, 43, 3 * SMALL_CHUNK), {}},
        {"shorter", test::mutate(old_pack, 44, -static_cast<std::int64_t>(3 * SMALL_CHUNK)), {"-n"}},
        {"one byte", "x", {"-n"}},
        {"same", old_pack, {"-n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Patching rewrites the pack in place, so each case has to start by putting the old
        // content back.
        write_file(dir / "pack.tw", old_pack);
        write_file(dir / "new.tw", c.new_pack);
        write_file(dir / "p.patch", to_string(test::make_patch_file(dir.path(), old_pack, c.new_pack,
                                                                    SMALL_CHUNK, c.options)));
        // The digest hashed from the decoded pieces is the patched file's.
        std::optional<std::string> md5;
        PatchOptions options = small_chunks();
        // The optional stays empty unless the callback runs, so a digest that was never reported
        // fails the comparison below instead of passing as some default string.
        options.patched_md5 = [&md5](const std::string& value) { md5 = value; };
        EXPECT_EQ(failure_of<std::exception>(dir / "pack.tw", dir / "p.patch", options), "");
        EXPECT_EQ(test::md5_of(dir / "pack.tw"), test::md5_of(dir / "new.tw"));
        EXPECT_EQ(md5, test::md5_of(dir / "new.tw"));
    }
}

// The patched pack is made up of what the records produce, so a patch without records leaves an
// empty file. The digest callback must still run in that case, although no piece was ever decoded.
TEST(PatchFile, ZeroRecordsTruncateAndAnyTwoBytesFollowTheMagic)
{
    test::ScratchDir dir;
    // The explicit length 8 keeps the zero bytes; built from the literal alone, the string would
    // end at the first of them.
    for (const std::string& magic :
         {std::string("VCDIFF\0\0", 8), std::string("VCDIFF\xff\x01", 8), std::string("VCDIFFxy")}) {
        write_file(dir / "pack.tw", "old content");
        write_file(dir / "p.patch", to_string(test::make_patch_file_from({}, magic)));
        std::optional<std::string> md5;
        PatchOptions options;
        options.patched_md5 = [&md5](const std::string& value) { md5 = value; };
        EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", options));
        EXPECT_EQ(std::filesystem::file_size(dir / "pack.tw"), 0u);
        EXPECT_EQ(md5, "d41d8cd98f00b204e9800998ecf8427e"); // of no bytes
    }
}

// Damages one good patch in different ways, then removes one of the two files. Each layout fault
// must blame the patch file and leave the pack as it was.
TEST(PatchFile, FileErrorsNameTheirCause)
{
    test::ScratchDir dir;
    const std::string old_pack = test::random_bytes(3000, 51);
    const std::string new_pack = test::mutate(old_pack, 52, 500);
    const Bytes good = test::make_patch_file(dir.path(), old_pack, new_pack, CHUNK_SIZE);
    // 24 bytes come before the delta: 8 of magic, 8 of record count and 8 of delta length. The new
    // pack is much smaller than CHUNK_SIZE, so there is a single record and everything after those
    // bytes is its delta.
    const Bytes delta(good.begin() + 24, good.end());
    // Returns the first `length` bytes as a string. Passing good.size() gives the whole patch,
    // from which the rows then drop the leading fields they replace.
    auto cut = [&](std::size_t length) {
        return to_string(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
    };

    struct Case
    {
        const char* name;
        std::string patch;
        std::string expected_start;
    };
    // The cut points follow the layout: 12 falls inside the record count (bytes 8 to 15) and 20
    // inside the delta length (bytes 16 to 23). A count of 4 keeps the one real record, so the
    // data runs out at the second. The length ~0 would wrap around if added to an offset. Only the
    // last row, with a count of 2^63 - 1, expects the longer message.
    const std::vector<Case> cases = {
        {"wrong magic", std::string("VCDIFX\0\0", 8) + cut(good.size()).substr(8),
         "Failed patch file: Failed patch-file format: b'VCDIFX\\x00\\x00'"},
        {"lower-case magic", std::string("vcdiff\0\0", 8) + cut(good.size()).substr(8),
         "Failed patch file: Failed patch-file format: b'vcdiff"},
        {"empty file", "", "Failed patch file: Failed patch-file format: b''"},
        {"magic cut short", "VCDIFF", "Failed patch file: Failed patch-file format: b'VCDIFF'"},
        {"record count cut short", cut(12), "Failed patch file: Patch file ended early"},
        {"delta length cut short", cut(20), "Failed patch file: Patch file ended early"},
        {"delta cut short", cut(good.size() - 1), "Failed patch file: Patch file ended early"},
        {"more records than the file holds", cut(8) + to_string(test::le64(4)) + cut(good.size()).substr(16),
         "Failed patch file: Patch file ended early"},
        {"delta length beyond the file", cut(16) + to_string(test::le64(~0ull)) + to_string(delta),
         "Failed patch file: Patch file ended early"},
        {"a count no file could hold",
         cut(8) + to_string(test::le64(~0ull >> 1)) + cut(good.size()).substr(16),
         "Failed patch file: Patch file ended early: it declares"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "pack.tw", old_pack);
        write_file(dir / "p.patch", c.patch);
        try {
            file_patch_inplace(dir / "pack.tw", dir / "p.patch");
            ADD_FAILURE() << "no error";
        } catch (const OsError& error) {
            // rfind with position 0 can match only at the very start, so this is a prefix test;
            // text after the expected start is allowed.
            EXPECT_EQ(std::string(error.what()).rfind(c.expected_start, 0), 0u) << error.what();
            // The expected messages do not contain the path, so the file name has to come with the
            // error object.
            EXPECT_EQ(error.filename(), (dir / "p.patch").string());
        }
        // The patch's layout is checked before the pack is touched.
        EXPECT_EQ(test::read_file(dir / "pack.tw"), old_pack);
    }

    // A missing pack or patch is an operating-system failure with its error number and file name.
    write_file(dir / "p.patch", to_string(good));
    // The pack still holds the old content from the loop above and the patch is whole again, so in
    // each pair exactly one file is missing.
    for (const auto& [pack, patch, missing] :
         {std::tuple{dir / "absent.tw", dir / "p.patch", dir / "absent.tw"},
          std::tuple{dir / "pack.tw", dir / "absent.patch", dir / "absent.patch"}}) {
        try {
            file_patch_inplace(pack, patch);
            ADD_FAILURE() << "no error";
        } catch (const OsError& error) {
            EXPECT_EQ(error.error_number(), ENOENT);
            EXPECT_EQ(error.filename(), missing.string());
            EXPECT_EQ(std::string(error.what()),
                      "Failed patch file: [Errno 2] No such file or directory: '" + missing.string() + "'");
        }
    }
    // Opening the pack for patching must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.tw"));
}

// What follows the last record is no part of the patch: it is ignored, with or without a journal.
TEST(PatchFile, BytesAfterTheLastRecordAreIgnored)
{
    test::ScratchDir dir;
    const std::string old_pack = test::random_bytes(3 * SMALL_CHUNK + 77, 55);
    const std::string new_pack = test::mutate(old_pack, 56, 300);
    const Bytes good = test::make_patch_file(dir.path(), old_pack, new_pack, SMALL_CHUNK);
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "no journal");
        write_file(dir / "pack.tw", old_pack);
        // The record count, not the end of the file, must say where the patch stops: read as a
        // further record, these 16 bytes would give a delta length and the start of a delta.
        write_file(dir / "p.patch", to_string(good) + std::string(16, '\x5a'));
        PatchOptions options = small_chunks();
        // The journal is used in the second round only. Pack and patch are written afresh in both,
        // so neither round builds on the other.
        if (journal)
            options.journal = dir / "j";
        EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", options));
        EXPECT_EQ(read_file(dir / "pack.tw"), new_pack);
    }
}

TEST(PatchFile, ADeltaThatDoesNotDecodeStopsWhereItFailed)
{
    // Record 2 is damaged: record 1 stays written, the rest of the pack is untouched, and the pack
    // keeps its old length (no truncation after a failure).
    test::ScratchDir dir;
    const std::string old_pack = test::random_bytes(3 * SMALL_CHUNK, 61);
    // A size change of 0 keeps both packs at three full windows, so any change in length after the
    // failure would come from the failure handling.
    const std::string new_pack = test::mutate(old_pack, 62, 0);
    Bytes patch = test::make_patch_file(dir.path(), old_pack, new_pack, SMALL_CHUNK);
    const std::uint64_t first_length = decode_int64(std::span<const std::uint8_t, 8>(patch.data() + 16, 8));
    // Skips the 16 bytes of magic and count, the first length field, the first delta and the
    // second length field. With a first delta of 100 bytes that is 16 + 8 + 100 + 8 = 132.
    const std::size_t second_delta = 16 + 8 + first_length + 8;
    // Flipping all eight bits is sure to change the byte, whatever it was. The length fields stay
    // intact, so the layout check still passes and the fault shows only in decoding.
    patch[second_delta] ^= 0xFF; // its magic

    write_file(dir / "pack.tw", old_pack);
    write_file(dir / "p.patch", to_string(patch));
    const std::string error = failure_of<PatchDecodeError>(dir / "pack.tw", dir / "p.patch", small_chunks());
    EXPECT_EQ(error.rfind("Failed patch file: record 2 of 3 does not decode: ", 0), 0u) << error;
    const std::string after = read_file(dir / "pack.tw");
    // Stops the test here on a wrong size, because substr below throws if the file is shorter than
    // one window.
    ASSERT_EQ(after.size(), old_pack.size());
    EXPECT_EQ(after.substr(0, SMALL_CHUNK), new_pack.substr(0, SMALL_CHUNK));
    EXPECT_EQ(after.substr(SMALL_CHUNK), old_pack.substr(SMALL_CHUNK));
}

TEST(PatchFile, GrowthIsBoundedByTheLimits)
{
    // A tiny delta of one RUN declares a large target: each record is held to the decoder's limit,
    // and the whole pack to max_pack_size; nothing beyond the limit is written.
    test::ScratchDir dir;
    // Builds a delta whose declared output can be huge while its own size stays tiny: instruction
    // code 0 is a RUN whose length follows as a varint, and the single data byte 'A' is repeated
    // that many times.
    auto run_delta = [](std::uint64_t size) {
        test::Window window;
        window.target_size = size;
        window.data = {'A'};
        window.instructions = {0};
        const Bytes count = test::varint(size);
        window.instructions.insert(window.instructions.end(), count.begin(), count.end());
        return test::build_stream(0, {window});
    };
    PatchOptions options;
    options.chunk_size = 4096;
    // Each record may produce up to 1 MiB, and the pack as a whole may reach 3 MiB.
    options.limits = {.max_window_size = 1 << 20, .max_target_size = 1 << 20};
    options.max_pack_size = 3 << 20;

    write_file(dir / "pack.tw", "old");
    // One byte over the limit for a record. The refusal comes before anything is written, so the
    // pack still reads "old".
    write_file(dir / "p.patch", to_string(test::make_patch_file_from({run_delta((1 << 20) + 1)})));
    EXPECT_NE(failure_of<PatchDecodeError>(dir / "pack.tw", dir / "p.patch", options), "");
    EXPECT_EQ(read_file(dir / "pack.tw"), "old");

    // Each of the five records is exactly at its own limit and passes. Three of them fill the 3
    // MiB allowed for the pack; the fourth is refused, which leaves the file at exactly that size.
    write_file(dir / "p.patch",
               to_string(test::make_patch_file_from(std::vector<Bytes>(5, run_delta(1 << 20)))));
    EXPECT_NE(failure_of<PatchDecodeError>(dir / "pack.tw", dir / "p.patch", options), "");
    EXPECT_EQ(std::filesystem::file_size(dir / "pack.tw"), 3u << 20);
}

TEST(PatchFile, FullSizeWindows)
{
    // The real 64 MiB windows: the producer cuts the new pack into 64 MiB pieces.
    test::ScratchDir dir;
    const std::string old_pack = test::random_bytes(CHUNK_SIZE + 3 * 1024 * 1024, 71);
    // The old pack has 67 MiB. Growing by 5 gives 72 MiB, still two windows; shrinking by 6 gives
    // 61 MiB, a single window, so the file must also be truncated.
    for (const std::int64_t grow : {std::int64_t{5} * 1024 * 1024, -std::int64_t{6} * 1024 * 1024}) {
        SCOPED_TRACE(grow);
        const std::string new_pack = test::mutate(old_pack, 72, grow);
        write_file(dir / "pack.tw", old_pack);
        write_file(dir / "new.tw", new_pack);
        write_file(dir / "p.patch",
                   to_string(test::make_patch_file(dir.path(), old_pack, new_pack, CHUNK_SIZE)));
        std::optional<std::string> md5;
        // The window size is left at its default here, which therefore has to match the CHUNK_SIZE
        // the patch was made with.
        PatchOptions options;
        options.patched_md5 = [&md5](const std::string& value) { md5 = value; };
        EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", options));
        EXPECT_EQ(test::md5_of(dir / "pack.tw"), test::md5_of(dir / "new.tw"));
        EXPECT_EQ(md5, test::md5_of(dir / "new.tw"));
    }
}

} // namespace
} // namespace tw::patch
