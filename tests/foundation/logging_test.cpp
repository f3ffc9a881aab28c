#include "base/errors.h"
#include "core/logging/log.h"
#include "core/logging/rotating_file_sink.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;
using namespace tw;

namespace {

constexpr std::int64_t MiB = 1048576;

// A logger writing only to its own sink, as the process-wide set-up does.
std::shared_ptr<spdlog::logger> file_logger(const fs::path& path,
                                            const std::string& name = "scripts.tools.common")
{
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<logging::RotatingFileSink>(path, MiB));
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
    const std::string text = test::read_file(path);
    const std::regex line_format(
        R"((\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\]\tscripts\.tools\.common\t\[)"
        R"((DEBUG|INFO|WARNING|ERROR|CRITICAL)\]\t[^\n]*\n)+)");
    // The multi-line message is written verbatim, so its second line stands alone.
    const std::string expected_tail = "first line\nsecond line\tand tab\n";
    EXPECT_NE(text.find(expected_tail), std::string::npos);
    std::string joined = text;
    joined.replace(joined.find(expected_tail), expected_tail.size(), "first line\n");
    EXPECT_TRUE(std::regex_match(joined, line_format)) << text;
    for (const char* level : {"[DEBUG]", "[INFO]", "[WARNING]", "[ERROR]", "[CRITICAL]"})
        EXPECT_NE(text.find(level), std::string::npos) << level;
}

TEST(Logging, TimestampIsLocalTimeWithCommaMilliseconds)
{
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
        auto probe = file_logger(dir / "probe.log");
        probe->info(message);
    }
    const auto record = static_cast<std::int64_t>(fs::file_size(dir / "probe.log"));

    // The record would end one byte short of the limit: no rotation.
    test::write_file(path, std::string(static_cast<size_t>(MiB - record - 1), 'x'));
    {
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
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(backup)), MiB - 1);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), record);

    // A second rotation replaces the backup; only the two files remain.
    test::write_file(path, std::string(static_cast<size_t>(MiB - record), 'y'));
    {
        auto logger = file_logger(path);
        logger->info(message);
    }
    EXPECT_EQ(test::read_file(backup).substr(0, 1), "y");
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), record);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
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
        logger->info(std::string(static_cast<size_t>(MiB), 'z'));
    }
    EXPECT_EQ(test::read_file(dir / "launcher.log.1"), "older backup");
    EXPECT_GT(static_cast<std::int64_t>(fs::file_size(path)), MiB);
}

TEST(Logging, UnopenableLogFileIsAnOsError)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "launcher.log"); // a folder where the file should be
    EXPECT_THROW(logging::RotatingFileSink(dir / "launcher.log", MiB), tw::OsError);
}

TEST(Logging, DebugSetUpStartsAFreshLogAndEchoesToStandardOutput)
{
    test::ScratchDir dir;
    const auto path = dir / "launcher.log";
    test::write_file(path, "records of an earlier run\n");
    testing::internal::CaptureStdout();
    logging::setup({.file = path, .debug = true});
    logging::get_logger("scripts.threads")->debug("visible at debug level");
    logging::shutdown();
    const std::string echoed = testing::internal::GetCapturedStdout();
    const std::string text = test::read_file(path);
    EXPECT_EQ(text.find("earlier run"), std::string::npos);
    EXPECT_NE(text.find("\tscripts.threads\t[DEBUG]\tvisible at debug level\n"), std::string::npos);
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
    EXPECT_EQ(text.rfind("records of an earlier run\n", 0), 0u);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("\tscripts.threads\t[INFO]\tshown\n"), std::string::npos);
}
