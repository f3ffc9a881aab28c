// tarnwick-cli record decode/encode, run as a real child process.
#include "core/records/record_file.h"
#include "core/records/record_json.h"
#include "local_state/local_state_support.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <bit>

namespace fs = std::filesystem;
using namespace tw;
using common::RecordList;
using common::RecordMap;
using common::RecordValue;

namespace {

// Runs the command-line program with given arguments and input, then checks its exit status, its
// two output streams and the files it leaves. Records cross the boundary both ways: JSON encoded
// by the program is read with the library, and records written by the library are decoded by the
// program. Failure cases share one contract: exit status 1, a single line on the error stream and
// nothing on standard output.
test::ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {})
{
    std::vector<std::string> argv{TW_CLI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProcessOptions options;
    options.input = input;
    return test::run_process(argv, options);
}

// The first newline must also be the last character. The empty check comes first because size() -
// 1 would wrap around to npos for empty text, which equals a failed find, and no message at all
// would pass as one line.
bool one_line(const std::string& text)
{
    return !text.empty() && text.find('\n') == text.size() - 1;
}

} // namespace

TEST(RecordCli, EncodeThenDecodeKeepsIntegersFloatsAndText)
{
    test::ScratchDir dir;
    const fs::path file = dir / "user_packs_info";
    // The values sit where a JSON converter can lose information: 3 against 3.0, a negative zero,
    // both ends of the signed 64-bit range, and text outside ASCII.
    const std::string json = R"({"version": "1.0.2.127", "count": 3, "ratio": 3.0, "small": 0.1,
        "negative_zero": -0.0, "big": 1e300, "max": 9223372036854775807, "min": -9223372036854775808,
        "none": null, "flag": false, "text": "Привет", "packs_list": [["base.tw", 1700000000.1234567]]})";
    const auto encoded = cli({"record", "encode", file.string()}, json);
    ASSERT_EQ(encoded.exit_status, 0) << encoded.err;

    // What the launcher reads back: integers and floats as written in the JSON.
    const std::optional<RecordValue> record = common::decrypt(file);
    // Fatal, since the next line dereferences the record.
    ASSERT_TRUE(record.has_value());
    const RecordMap& map = *record->get_if<RecordMap>();
    EXPECT_TRUE(test::same_record(map.at("count"), 3));
    EXPECT_TRUE(test::same_record(map.at("ratio"), 3.0));
    EXPECT_TRUE(test::same_record(map.at("negative_zero"), -0.0));
    EXPECT_TRUE(test::same_record(map.at("max"), std::numeric_limits<std::int64_t>::max()));
    EXPECT_TRUE(test::same_record(map.at("min"), std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(
        test::same_record(map.at("packs_list"), RecordList{RecordList{"base.tw", 1700000000.1234567}}));

    const auto decoded = cli({"record", "decode", file.string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    // The printed JSON is parsed again and compared as a record, so its layout and key order are
    // free to change. The text search that follows pins the one spelling that matters: 3.0 must
    // keep its decimal point, or it would come back as an integer.
    EXPECT_TRUE(test::same_record(common::record_from_json(decoded.out), *record)) << decoded.out;
    EXPECT_NE(decoded.out.find("\"ratio\": 3.0"), std::string::npos) << decoded.out;
}

TEST(RecordCli, DecodesFilesTheLauncherWrote)
{
    test::ScratchDir dir;
    const fs::path pid_file = dir / "Tarnwick_Launcher.pid";
    // The record is a bare integer with no map around it, so the decoder has to print a top-level
    // number as well.
    ASSERT_TRUE(common::encrypt(pid_file, 4242));
    const auto result = cli({"record", "decode", pid_file.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "4242\n");
}

TEST(RecordCli, FailuresExitNonZeroWithOneLine)
{
    test::ScratchDir dir;
    test::write_file(dir / "empty", "");
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* reason;
    };
    // Each reason is a fragment searched for in the error line, so the wording around it may
    // change. In the "not a record" case the container itself opens, as the reference vectors
    // show, and the refusal concerns its contents. 18446744073709551616 is 2 to the 64th, one more
    // than even an unsigned 64-bit integer can hold. The "unwritable" path lies in a folder that
    // was never created.
    const Case cases[] = {
        {"wrong passphrase",
         {"record", "decode", test::aescrypt_fixture("wrongpw.aes").string()},
         "",
         "wrong passphrase"},
        {"damaged", {"record", "decode", test::aescrypt_fixture("hmac.aes").string()}, "", "damaged"},
        {"truncated",
         {"record", "decode", test::aescrypt_fixture("truncated.aes").string()},
         "",
         "truncated"},
        {"empty", {"record", "decode", (dir / "empty").string()}, "", "empty"},
        {"not a record",
         {"record", "decode", test::aescrypt_fixture("v17.aes").string()},
         "",
         "not a record"},
        {"missing", {"record", "decode", (dir / "absent").string()}, "", "no such file"},
        {"bad JSON", {"record", "encode", (dir / "out1").string()}, "{\"a\": ", "invalid JSON"},
        {"integer too large",
         {"record", "encode", (dir / "out2").string()},
         "18446744073709551616",
         "integer out of range"},
        {"repeated key",
         {"record", "encode", (dir / "out3").string()},
         R"({"a": 1, "a": 2})",
         "repeated key"},
        {"unwritable",
         {"record", "encode", (dir / "no folder" / "out").string()},
         "1",
         "cannot write record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = cli(c.args, c.input);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(one_line(result.err)) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // Rejected JSON must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "out1"));
    EXPECT_FALSE(fs::exists(dir / "out2"));
    EXPECT_FALSE(fs::exists(dir / "out3"));
}

TEST(RecordCli, FloatsJsonCannotShowAreRefusedRatherThanPrintedAsNull)
{
    test::ScratchDir dir;
    const fs::path file = dir / "record";
    // The NaN is stored through the library because JSON has no way to write one, so the encode
    // command could not produce this file.
    ASSERT_TRUE(common::encrypt(file, RecordMap{{"t", std::numeric_limits<double>::quiet_NaN()}}));
    const auto result = cli({"record", "decode", file.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(one_line(result.err)) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}
