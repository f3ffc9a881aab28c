// encrypt/decrypt of record files: what comes back, what is logged, and that a failed write never
// damages the record that was there.
#include "core/records/record_file.h"
#include "local_state/local_state_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tw;
using common::RecordList;
using common::RecordMap;
using common::RecordValue;

namespace {

// A map as the settings store writes it.
RecordValue settings_record()
{
    // The log test searches for the first eight characters of server_key and for two of these key
    // names. Change them in both places together, or that search can no longer find a leak.
    return RecordMap{{"locale_index", 1},
                     {"download_rate_index", 0},
                     {"upload_rate_index", 9},
                     {"server_key", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                     {"to_tray", false},
                     {"use_new_download_system", true},
                     {"default_server_url", nullptr}};
}

// A map as the verification writes it: pairs of (name, modification time) and a time stamp.
RecordValue packs_record()
{
    // The times are doubles with fractions because a round trip must not round them. Near 1.7e9
    // neighbouring doubles lie about 2.4e-7 apart, so the time stamp is the first double above
    // 1700000123 and turns into the whole second if a digit is lost. The 1.0 is a whole number
    // that is still held as a double.
    return RecordMap{
        {"version", "1.0.2.127"},
        {"packs_list", RecordList{RecordList{"base.tw", 1700000000.123456789}, RecordList{"maps.tw", 1.0}}},
        {"game_dir_list", RecordList{RecordList{"game/bin/twgame.exe", 1699999999.5}}},
        {"timestamp", 1700000123.0000002},
    };
}

// Counts occurrences of the needle rather than lines, so two on one line count as two. The search
// resumes one character after each hit, which also counts overlapping matches: "aa" is found twice
// in "aaa".
std::size_t count_lines(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++count;
    return count;
}

} // namespace

TEST(RecordFile, ValuesRoundTripDistinctFromNoValue)
{
    test::ScratchDir dir;
    // Zero, false, the empty containers and null are the values most easily mistaken for "nothing
    // was read". A stored null has to come back as an optional that holds null, not as an empty
    // optional.
    const RecordValue values[] = {
        0, false, "", RecordMap{}, RecordList{}, nullptr, 0.0, settings_record(), packs_record()};
    for (const RecordValue& value : values) {
        SCOPED_TRACE(test::describe(value));
        const fs::path file = dir / "record";
        // The same path is used for all the values, so from the second pass on the write also
        // replaces an earlier record.
        ASSERT_TRUE(common::encrypt(file, value));
        const std::optional<RecordValue> back = common::decrypt(file);
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(test::same_record(*back, value)) << test::describe(*back);
    }
}

TEST(RecordFile, LogsTheOperationsButNeverTheContents)
{
    test::ScratchDir dir;
    test::LogCapture log(dir / "launcher.log");
    const fs::path file = dir / "settings.ini";
    ASSERT_TRUE(common::encrypt(file, settings_record()));
    ASSERT_TRUE(common::decrypt(file).has_value());
    // A failing write must not leak the record either.
    EXPECT_FALSE(common::encrypt(dir / "no such folder" / "settings.ini", settings_record()));

    const std::string text = log.text();
    // The needle runs from the tab before the logger's name to the line break after the path, so
    // extra text on either side of the message would fail the check.
    EXPECT_NE(text.find("\tscripts.tools.common\t[INFO]\tencrypt: outfile_path=" + file.string() + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\tscripts.tools.common\t[INFO]\tdecrypt: infile_path=" + file.string() + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("\tscripts.tools.common\t[ERROR]\tFailed encrypt: "), std::string::npos);
    // The text was taken after the successful write, the read and the failed write, so one search
    // covers what all three logged.
    for (const char* secret : {"9f86d081", "locale_index", "use_new_download_system"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(RecordFile, MissingFileGivesNoValueWithOnlyTheInvalidPathWarning)
{
    test::ScratchDir dir;
    test::LogCapture log(dir / "launcher.log");
    fs::create_directory(dir / "folder");
    // A folder exists but is no record file, and it must be answered just like a path where
    // nothing exists.
    for (const fs::path& path : {dir / "absent", dir / "folder"}) {
        EXPECT_FALSE(common::decrypt(path).has_value());
        // Both passes share one log. The path is part of the needle, so the second pass cannot be
        // satisfied by the first one's warning.
        EXPECT_NE(log.text().find("[WARNING]\tInvalid path: " + path.string() + "\n"), std::string::npos);
    }
    EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
}

TEST(RecordFile, RefusedContainersAndForeignPlaintextsLogTheirKind)
{
    // The two prefixes separate a container that could not be opened from one that opened but held
    // no record.
    const std::string value_error = "[ERROR]\tFailed decrypt. ValueError: ";
    const std::string exception = "[ERROR]\tFailed decrypt. Exception: ";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected_line;
    };
    const Case cases[] = {
        {"empty file", "", value_error},
        {"truncated", test::read_file(test::aescrypt_fixture("truncated.aes")), value_error},
        {"another passphrase", test::read_file(test::aescrypt_fixture("wrongpw.aes")), value_error},
        {"failed HMAC", test::read_file(test::aescrypt_fixture("hmac.aes")), value_error},
        {"not a container", "{\"locale_index\": 1}", value_error},
        // Sound containers whose plaintexts are bytes, not records.
        {"empty plaintext", test::read_file(test::aescrypt_fixture("v0.aes")), exception},
        {"foreign plaintext", test::read_file(test::aescrypt_fixture("v17.aes")), exception},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and log for each case let the counts below start from zero.
        test::ScratchDir dir;
        test::LogCapture log(dir / "launcher.log");
        test::write_file(dir / "record", c.bytes);
        EXPECT_FALSE(common::decrypt(dir / "record").has_value());
        const std::string text = log.text();
        // Together the two counts say that exactly one error was logged and that it was of the
        // expected kind. A failure reported twice, or under both kinds, would break one of them.
        EXPECT_EQ(count_lines(text, c.expected_line), 1U) << text;
        EXPECT_EQ(count_lines(text, "[ERROR]"), 1U) << text;
    }
}

TEST(RecordFile, RewriteReplacesTheWholeFileAndLeavesNoTemporaryFiles)
{
    test::ScratchDir dir;
    const fs::path file = dir / "record";
    // The long record goes first: if the second write reused the file without shortening it, the
    // size would stay above that of the fresh file holding the same 7.
    ASSERT_TRUE(common::encrypt(file, std::string(5000, 'x')));
    ASSERT_TRUE(common::encrypt(file, 7));
    ASSERT_TRUE(common::encrypt(dir / "fresh", 7));
    EXPECT_EQ(fs::file_size(file), fs::file_size(dir / "fresh"));
    EXPECT_TRUE(test::same_record(*common::decrypt(file), 7));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh", "record"}));
}

TEST(RecordFile, AWriteThatFailsMidwayLeavesThePreviousRecordIntact)
{
    test::ScratchDir dir;
    const fs::path file = dir / "user_packs_info";
    ASSERT_TRUE(common::encrypt(file, packs_record()));
    const std::string before = test::read_file(file);

    // A child process whose files may not grow past 4 KiB writes a far larger record over the good one.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets
        // the write fail with an error instead, and encrypt gets the chance to clean up and return
        // false.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 1 << 20 is 1048576 bytes, 256 times the limit, so the limit is reached partway through
        // the output.
        const bool written = common::encrypt(file, std::string(1 << 20, 'y'));
        // _exit skips destructors and exit handlers. The child holds a copy of the parent's
        // ScratchDir and test state, and must not unwind them while the parent still needs the
        // directory. Status 3 stands for the expected failure, 0 for a write that went through.
        _exit(written ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the oversized write should have failed";

    // Comparing raw bytes is stricter than decrypting: it also notices a record that was rewritten
    // with equal contents.
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_TRUE(test::same_record(*common::decrypt(file), packs_record()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1U) << "the partial temporary file was left behind";
}
