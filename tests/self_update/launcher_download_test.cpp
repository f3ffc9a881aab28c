// The launcher download against the loopback HTTPS fixture, run by a stand-in launcher whose folder
// is the game root: checksum, the three attempts, the writer's checks and its progress triples.
#include "core/common/digests.h"
#include "self_update/self_update_support.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

namespace {

constexpr std::int64_t CHUNK = 102400;

std::string random_bytes(std::size_t size)
{
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string md5_of(const std::string& bytes, const fs::path& scratch)
{
    write_file(scratch, bytes);
    return common::checksum_md5(scratch).value();
}

class LauncherDownloadTest : public ::testing::Test
{
protected:
    LauncherDownloadTest() { m_folder.install(TW_SELF_UPDATE_PROBE, launcher_filename()); }

    // Publishes `executable` with its checksum as `checksum_text` (the true MD5 when empty).
    void publish(const std::string& executable, std::string checksum_text = {})
    {
        if (checksum_text.empty())
            checksum_text = md5_of(executable, m_scratch / "md5");
        m_server->set("/launcher/launcher_checksum_file.txt", {.body = checksum_text});
        m_server->set("/launcher/update.exe", {.body = executable});
    }

    ProcessResult run(const std::string& command, const std::string& extra = {})
    {
        std::vector<std::string> args{command, m_server->base_url(), pki().ca_bundle().string()};
        if (!extra.empty())
            args.push_back(extra);
        auto result = m_folder.run(launcher_filename(), args);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

    std::string log() const { return read_file(m_folder / "launcher.log"); }
    size_t executable_requests() const { return m_server->requests_for("/launcher/update.exe").size(); }
    size_t checksum_requests() const
    {
        return m_server->requests_for("/launcher/launcher_checksum_file.txt").size();
    }

    GameFolder m_folder;
    ScratchDir m_scratch;
    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
};

} // namespace

TEST_F(LauncherDownloadTest, NewLauncherIsDownloadedSwappedAndStartedWithTheRestartKeys)
{
    const std::string new_build = read_file(TW_ARGS_RECORDER);
    const std::string old_build = read_file(m_folder / launcher_filename());
    // Surrounding white space of the published checksum does not count.
    publish(new_build, "  " + md5_of(new_build, m_scratch / "md5") + "\r\n");

    const auto result = run("self-update");
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"True"}) << result.out;
    EXPECT_EQ(lines_with(result.out, "updated: "), std::vector<std::string>{"True"}) << log();

    const fs::path launcher = m_folder / launcher_filename();
    EXPECT_EQ(read_file(launcher), new_build);
    EXPECT_TRUE(is_executable(launcher));
    EXPECT_EQ(read_file(m_folder / parked_filename()), old_build);
    EXPECT_FALSE(fs::exists(m_folder / "temp" / "update.exe"));

    // Started as a program with its own argument vector, in the same folder and environment.
    const auto recorded = wait_for_recorded(m_folder.recorded_path());
    const std::vector<std::string> expected{"arg=" + launcher.string(), "arg=--remove-old", "arg=--restarted",
                                            "cwd=" + m_folder.path().string()};
    EXPECT_EQ(recorded, expected);

    EXPECT_EQ(checksum_requests(), 1u);
    EXPECT_EQ(executable_requests(), 1u);
    const std::string text = log();
    EXPECT_NE(text.find("\tget_launcher_checksum\n"), std::string::npos);
    EXPECT_NE(text.find("\trestart_launcher, args: ['" + launcher.string() + "', '--remove-old']\n"),
              std::string::npos)
        << text;
}

TEST_F(LauncherDownloadTest, UpperCaseChecksumNeverMatchesAndTheDownloadIsRepeatedThreeTimes)
{
    const std::string build = random_bytes(150000);
    std::string upper = md5_of(build, m_scratch / "md5");
    const std::string lower = upper;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(build, upper);

    const auto result = run("download");
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"False"});
    EXPECT_EQ(checksum_requests(), 1u); // read once, before the attempts
    EXPECT_EQ(executable_requests(), 3u);
    const std::string text = log();
    EXPECT_EQ(count(text, "[ERROR]\tFailed download launcher: Invalid checksum. download_checksum=" + lower +
                              ", target_checksum=" + upper + "\n"),
              3u)
        << text;
    EXPECT_EQ(count(text, "Max retries exceeded"), 1u);
    // The wrong download stays for the next one to overwrite; nothing was swapped.
    EXPECT_EQ(read_file(m_folder / "temp" / "update.exe"), build);
    EXPECT_FALSE(fs::exists(m_folder / parked_filename()));
}

TEST_F(LauncherDownloadTest, AnswersTheWriterRefusesFailEveryRequestAttempt)
{
    struct Case
    {
        const char* name;
        Reply reply;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"no Content-Length",
         {.body = random_bytes(5000), .omit_content_length = true},
         "Invalid content_length: None"},
        {"Content-Length 0", {.body = ""}, "Invalid launcher_size: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder folder;
        folder.install(TW_SELF_UPDATE_PROBE, launcher_filename());
        auto server = FixtureServer::https(pki());
        server->set("/launcher/launcher_checksum_file.txt", {.body = "0123456789abcdef0123456789abcdef"});
        server->set("/launcher/update.exe", c.reply);

        const auto result =
            folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()});
        EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"False"}) << result.out;
        // Three outer attempts, each a request of three attempts.
        EXPECT_EQ(server->requests_for("/launcher/update.exe").size(), 9u);
        const std::string text = read_file(folder / "launcher.log");
        EXPECT_EQ(count(text, "[ERROR]\tException: " + c.failure + "\n"), 9u) << text;
        EXPECT_EQ(count(text, "[ERROR]\tFailed download launcher: Invalid result: None\n"), 3u);
        EXPECT_TRUE(lines_with(result.out, "progress ").empty());
    }
}

TEST_F(LauncherDownloadTest, ProgressCountsHundredKibChunksFromZeroToAll)
{
    // Three MiB and a bit: 32 chunks, the last one short.
    const std::int64_t size = 3 * 1048576 + 50 * 1024 + 7;
    const std::string build = random_bytes(static_cast<std::size_t>(size));
    publish(build);

    const auto result = run("download");
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"True"});
    EXPECT_EQ(read_file(m_folder / "temp" / "update.exe"), build);

    std::vector<std::tuple<int, int, int>> triples;
    for (const auto& line : lines_with(result.out, "progress ")) {
        int percent = 0, downloaded = 0, total = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d", &percent, &downloaded, &total), 3) << line;
        triples.emplace_back(percent, downloaded, total);
    }
    ASSERT_EQ(triples.size(), 33u); // (0, 0, 0), then one per chunk
    EXPECT_EQ(triples.front(), std::make_tuple(0, 0, 0));
    EXPECT_EQ(triples.back(), std::make_tuple(100, 3, 3));
    for (std::int64_t i = 1; i < 33; ++i) {
        const auto bytes = std::min(i * CHUNK, size);
        const auto percent = std::min<std::int64_t>(100, i * CHUNK * 100 / size);
        EXPECT_EQ(triples[static_cast<size_t>(i)],
                  std::make_tuple(static_cast<int>(percent), static_cast<int>(bytes >> 20), 3))
            << "chunk " << i;
    }
}

TEST_F(LauncherDownloadTest, SmallLauncherNeverReportsMoreThanAll)
{
    // Two chunks for 150 KiB: counted in chunks the last step would read 133 %.
    const std::string build = random_bytes(150 * 1024);
    publish(build);
    const auto result = run("download");
    EXPECT_EQ(lines_with(result.out, "progress "), (std::vector<std::string>{"0 0 0", "66 0 0", "100 0 0"}));
}

TEST_F(LauncherDownloadTest, ChecksumThatCannotBeReadFailsBeforeAnyDownload)
{
    struct Case
    {
        const char* name;
        std::optional<Reply> checksum; // no value: not published (404)
        std::string exception;
    };
    const std::vector<Case> cases{
        {"missing", std::nullopt, "Invalid response: None"},
        {"blank", Reply{.body = " \n"}, "Invalid target_checksum: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder folder;
        folder.install(TW_SELF_UPDATE_PROBE, launcher_filename());
        auto server = FixtureServer::https(pki());
        if (c.checksum)
            server->set("/launcher/launcher_checksum_file.txt", *c.checksum);
        server->set("/launcher/update.exe", {.body = "x"});
        const auto result =
            folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()});
        EXPECT_EQ(lines_with(result.out, "exception: "), std::vector<std::string>{c.exception}) << result.out;
        EXPECT_TRUE(server->requests_for("/launcher/update.exe").empty());
    }
}

TEST_F(LauncherDownloadTest, UnverifiedServerIsRefusedEvenAfterTheUserSwitchedChecksOff)
{
    // A server whose certificate fails: the user's consent covers other requests, never the executable.
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    rogue->set("/launcher/launcher_checksum_file.txt", {.body = "0123456789abcdef0123456789abcdef"});
    rogue->set("/launcher/update.exe", {.body = "rogue build"});
    const auto result = m_folder.run(
        launcher_filename(), {"download", rogue->base_url(), pki().ca_bundle().string(), "unverified"});
    EXPECT_EQ(lines_with(result.out, "exception: "), std::vector<std::string>{"Invalid response: -1"})
        << result.out;
    EXPECT_TRUE(rogue->requests_for("/launcher/update.exe").empty());
    EXPECT_FALSE(fs::exists(m_folder / "temp" / "update.exe"));
    EXPECT_NE(log().find("verify_ssl=True"), std::string::npos);
}
