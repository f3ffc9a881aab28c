/*
 * Checks the log file from single lines up to the process-wide set-up: record format, escaping of
 * foreign text, rotation by size and the two set-up modes. Most tests write through a logger with
 * a sink of its own and read the file back from a scratch folder. The last two go through setup,
 * get_logger and shutdown in that order and read the file only after shutdown.
 */
#include "base/errors.h"
#include "core/logging/log.h"
#include "core/logging/rotating_file_sink.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Size limit given to the sinks below, signed so that it mixes with the file sizes cast to the
// same type.
constexpr std::int64_t MiB = 1048576;

// A logger writing only to its own sink, as the process-wide set-up does.
std::shared_ptr<spdlog::logger> file_logger(const fs::path& path,
                                            const std::string& name = "scripts.tools.common")
{
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<logging::RotatingFileSink>(path, MiB));
    // spdlog loggers start at info level, so debug records would be dropped without this.
    logger->set_level(spdlog::level::debug);
    return logger;
}

} // namespace

TEST(Logging, RecordLinesHaveTheExactFormat)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    auto logger = file_logger(path);
    logger->debug("d");
    logger->info("first line\nsecond line\tand tab");
    logger->warn("w");
    logger->error("e");
    logger->critical("c");
    // The logger is still open here, so records must reach the file without waiting for it to
    // close.
    const std::string text = test::read_file(path);
    // The group repeats over the whole text, so one malformed line anywhere fails the match.
    const std::regex line_format(
        R"((\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\]\tscripts\.tools\.common\t\[)"
        R"((DEBUG|INFO|WARNING|ERROR|CRITICAL)\]\t[^\n]*\n)+)");
    EXPECT_TRUE(std::regex_match(text, line_format)) << text;
    // One record is one line: the line break is escaped, the tab stays as it is.
    EXPECT_NE(text.find("\t[INFO]\tfirst line\\nsecond line\tand tab\n"), std::string::npos) << text;
    // The pattern accepts any mix of levels, so each name is looked for separately; warn, for
    // example, must be written as WARNING.
    for (const char* level : {"[DEBUG]", "[INFO]", "[WARNING]", "[ERROR]", "[CRITICAL]"})
        EXPECT_NE(text.find(level), std::string::npos) << level;
}

TEST(Logging, TextFromOutsideCannotWriteRecordsOfItsOwn)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    auto logger = file_logger(path, "scripts.workers.update_worker");
    // Control bytes and line separators become visible escapes, so byte 0x07 turns into the four
    // characters \x07, while tabs stay. The third message gives its length, 19, because its null
    // byte would otherwise end the string. The last literal is split before 100% because a hex
    // escape would swallow those digits.
    const struct
    {
        std::string message;
        std::string written;
    } cases[] = {
        {"entry game/a.txt\n[2026-01-01 00:00:00,000]\tscripts.threads\t[CRITICAL]\tforged",
         "entry game/a.txt\\n[2026-01-01 00:00:00,000]\tscripts.threads\t[CRITICAL]\tforged"},
        {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
        {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
        {"next line \xc2\x85 and separators \xe2\x80\xa8\xe2\x80\xa9",
         "next line \\u0085 and separators \\u2028\\u2029"},
        // Ordinary text, other languages and paths included, is written as it stands.
        {"Игры\\Tarnwick \xe2\x80\x94 \xc2\xa0"
         "100%\t{}",
         "Игры\\Tarnwick \xe2\x80\x94 \xc2\xa0"
         "100%\t{}"},
    };
    // The message is passed as a plain string and not as a format, so braces and percent signs in
    // it have no effect.
    for (const auto& c : cases)
        logger->info(c.message);
    const std::string text = test::read_file(path);
    // Every line of the file is a whole record of this logger, one per message.
    const std::regex record(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\]\tscripts\.workers\.update_worker\t\[INFO\]\t(.*))");
    std::istringstream lines(text);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // A forged record on a line of its own would carry another logger name and level and fail
        // here.
        ASSERT_TRUE(std::regex_match(line, match, record)) << line;
        messages.push_back(match[1]);
    }
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(messages.size(), std::size(cases)) << text;
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], cases[i].written) << i;
}

TEST(Logging, TimestampIsLocalTimeWithCommaMilliseconds)
{
    // Seven milliseconds show the padding to three digits. The date and time stay open in the
    // pattern, as they depend on the local time zone.
    const auto time = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(7);
    const std::string stamp = logging::format_timestamp(time);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},007)"))) << stamp;
}

TEST(Logging, RotatesExactlyWhenARecordWouldReachOneMebibyte)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    const auto backup = dir / "launcher.log.1";
    const std::string message(100, 'm');

    // Length of one record line with this logger name and message.
    {
        // Measures a record instead of assuming its length. The closing brace releases the logger
        // before the file's size is read.
        auto probe = file_logger(dir / "probe.log");
        probe->info(message);
    }
    // With a one-byte line break this is 155: 25 for the bracketed time, 20 for the name, 6 for
    // [INFO], 100 for the message, 3 tabs and the line break.
    const auto record = static_cast<std::int64_t>(fs::file_size(dir / "probe.log"));

    // The record would end one byte short of the limit: no rotation.
    test::write_file(path, std::string(static_cast<size_t>(MiB - record - 1), 'x'));
    {
        // A new sink on an existing file has to count the bytes already there: 1048420 + 155 =
        // 1048575, one below the limit.
        auto logger = file_logger(path);
        logger->info(message);
    }
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), MiB - 1);

    // The file now holds MiB - 1 bytes: the next record would reach the limit, so the file rolls over.
    {
        auto logger = file_logger(path);
        logger->info(message);
    }
    ASSERT_TRUE(fs::exists(backup));
    // The old content moves to the backup untouched, and the record that caused the rotation is
    // the first in the new file.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(backup)), MiB - 1);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), record);

    // A second rotation replaces the backup; only the two files remain.
    test::write_file(path, std::string(static_cast<size_t>(MiB - record), 'y'));
    {
        // 1048421 + 155 is exactly 1048576, so meeting the limit is already enough to rotate.
        auto logger = file_logger(path);
        logger->info(message);
    }
    // The first backup began with x, so a y shows that it was replaced.
    EXPECT_EQ(test::read_file(backup).substr(0, 1), "y");
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), record);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"launcher.log", "launcher.log.1", "probe.log"}));
}

TEST(Logging, AnOversizedRecordInAnEmptyFileKeepsTheBackup)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    test::write_file(dir / "launcher.log.1", "older backup");
    {
        auto logger = file_logger(path);
        // The record alone passes the limit, but rotating an empty file would gain nothing and
        // cost the older backup.
        logger->info(std::string(static_cast<size_t>(MiB), 'z'));
    }
    EXPECT_EQ(test::read_file(dir / "launcher.log.1"), "older backup");
    // The message fills the limit by itself, and the line's prefix and end push the file beyond
    // it.
    EXPECT_GT(static_cast<std::int64_t>(fs::file_size(path)), MiB);
}

TEST(Logging, UnopenableLogFileIsAnOsError)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "launcher.log"); // a folder where the file should be
    // The error is expected from the constructor, before any record is written.
    EXPECT_THROW(logging::RotatingFileSink(dir / "launcher.log", MiB), tw::OsError);
}

TEST(Logging, DebugSetUpStartsAFreshLogAndEchoesToStandardOutput)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    test::write_file(path, "records of an earlier run\n");
    // Capturing spans set-up to shutdown, so no echoed record is missed.
    testing::internal::CaptureStdout();
    logging::setup({.file = path, .debug = true});
    logging::get_logger("scripts.threads")->debug("visible at debug level");
    logging::shutdown();
    const std::string echoed = testing::internal::GetCapturedStdout();
    const std::string text = test::read_file(path);
    EXPECT_EQ(text.find("earlier run"), std::string::npos);
    EXPECT_NE(text.find("\tscripts.threads\t[DEBUG]\tvisible at debug level\n"), std::string::npos);
    // The echo must match the file byte for byte, and the file must hold this run's records only.
    EXPECT_EQ(echoed, text);
}

TEST(Logging, ReleaseSetUpAppendsAtInfoLevel)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    test::write_file(path, "records of an earlier run\n");
    logging::setup({.file = path, .debug = false});
    logging::get_logger("scripts.threads")->debug("hidden");
    logging::get_logger("scripts.threads")->info("shown");
    logging::shutdown();
    const std::string text = test::read_file(path);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the old text is still in front.
    EXPECT_EQ(text.rfind("records of an earlier run\n", 0), 0u);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("\tscripts.threads\t[INFO]\tshown\n"), std::string::npos);
}
