// The launcher download against the loopback HTTPS fixture, run by a stand-in launcher whose folder
// is the game root: checksum, the three attempts, the writer's checks and its progress triples.
#include "core/common/digests.h"
#include "core/common/launcher_manifest.h"
#include "core/common/signatures.h"
#include "core/config/config.h"
#include "self_update/self_update_support.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <tuple>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

namespace {

// Step in bytes, 100 * 1024, at which progress is expected to advance. The progress test builds
// its expected triples from it, so it has to match the step the downloader reports with.
constexpr std::int64_t CHUNK = 102400;

std::string random_bytes(std::size_t size)
{
    // The size is the seed, so a given size yields the same bytes on every run and a failure can
    // be repeated. Two contents of one size would be identical; a test that needs two different
    // builds has to ask for two sizes.
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// The checksum is taken from a path, so the bytes go through a scratch file first. Callers reuse
// one scratch name, which works because the file only matters during the call. A checksum that
// cannot be made throws from value() and fails the test there.
std::string md5_of(const std::string& bytes, const fs::path& scratch)
{
    write_file(scratch, bytes);
    return common::checksum_md5(scratch).value();
}

// Each test gets its own folder, scratch directory and HTTPS server. The probe is installed under
// the launcher's name and run as a separate process, so a test sees it from outside: by its
// printed lines, the launcher.log in its folder, the files it leaves and the requests the server
// counted. Tests that loop over cases build a folder and server per case instead, so that counts
// and log lines of one case do not leak into the next.
class LauncherDownloadTest : public ::testing::Test
{
protected:
    LauncherDownloadTest() { m_folder.install(TW_SELF_UPDATE_PROBE, launcher_filename()); }

    // Publishes `executable` with its checksum as `checksum_text` (the true MD5 when empty).
    void publish(const std::string& executable, std::string checksum_text = {})
    {
        // Empty means "compute it", so an empty checksum cannot be published through this helper.
        // The test for a blank checksum sets the reply on its server directly.
        if (checksum_text.empty())
            checksum_text = md5_of(executable, m_scratch / "md5");
        m_server->set("/launcher/launcher_checksum_file.txt", {.body = checksum_text});
        m_server->set("/launcher/update.exe", {.body = executable});
    }

    ProcessResult run(const std::string& command, const std::string& extra = {})
    {
        // The probe takes its arguments by position: command, server address, CA bundle, then an
        // optional word. An empty extra is left out rather than passed as an empty fourth
        // argument.
        std::vector<std::string> args{command, m_server->base_url(), pki().ca_bundle().string()};
        if (!extra.empty())
            args.push_back(extra);
        auto result = m_folder.run(launcher_filename(), args);
        // A refused download still ends with status 0; the verdict is in the "download: " line.
        // Another status means the probe itself broke, and its error output is shown.
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

    std::string log() const { return read_file(m_folder / "launcher.log"); }
    // The files the downloads left below temp/.
    std::vector<fs::path> update_files() const
    {
        std::vector<fs::path> files;
        // With the error code, a missing temp folder gives an empty range instead of an exception,
        // so "nothing was downloaded" comes back as an empty list.
        std::error_code error;
        for (const auto& item : fs::directory_iterator(m_folder / "temp", error))
            if (item.path().filename().string().starts_with("update"))
                files.push_back(item.path());
        return files;
    }
    // The one checked download waiting for the swap.
    std::string downloaded_build() const
    {
        const auto files = update_files();
        EXPECT_EQ(files.size(), 1u);
        // The expectation above does not stop the test, so the empty case is handled here to keep
        // front() off an empty vector. The caller then compares against an empty string and fails
        // with a readable message.
        return files.empty() ? std::string() : read_file(files.front());
    }
    size_t executable_requests() const { return m_server->requests_for("/launcher/update.exe").size(); }
    size_t checksum_requests() const
    {
        return m_server->requests_for("/launcher/launcher_checksum_file.txt").size();
    }

    GameFolder m_folder;
    ScratchDir m_scratch;
    // Serves with a certificate from the same test PKI whose CA bundle is handed to the probe, so
    // verification succeeds without being relaxed.
    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
};

} // namespace

TEST_F(LauncherDownloadTest, NewLauncherIsDownloadedSwappedAndStartedWithTheRestartKeys)
{
    // The new build has to be a real program: once swapped in it is started, and it records the
    // arguments and folder it was given.
    const std::string new_build = read_file(TW_ARGS_RECORDER);
    // Read before the run, because the swap moves this file to the parked name and puts the new
    // build in its place.
    const std::string old_build = read_file(m_folder / launcher_filename());
    // Surrounding white space of the published checksum does not count.
    publish(new_build, "  " + md5_of(new_build, m_scratch / "md5") + "\r\n");

    const auto result = run("self-update");
    // lines_with returns what follows the prefix, one entry per matching line. Comparing with a
    // one-element vector therefore also checks that the line was printed exactly once.
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"True"}) << result.out;
    EXPECT_EQ(lines_with(result.out, "updated: "), std::vector<std::string>{"True"}) << log();

    const fs::path launcher = m_folder / launcher_filename();
    EXPECT_EQ(read_file(launcher), new_build);
    EXPECT_TRUE(is_executable(launcher));
    EXPECT_EQ(read_file(m_folder / parked_filename()), old_build);
    EXPECT_FALSE(fs::exists(m_folder / "temp" / "update.exe"));

    // Started as a program with its own argument vector, in the same folder and environment.
    const auto recorded = wait_for_recorded(m_folder.recorded_path());
    // The restarted program outlives the probe's run, so its record is waited for. It is written
    // under a ".partial" name and then renamed, so a record that exists is complete. "--restarted"
    // comes last because the restart call appends it itself.
    const std::vector<std::string> expected{"arg=" + launcher.string(), "arg=--remove-old", "arg=--restarted",
                                            "cwd=" + m_folder.path().string()};
    // The whole vector is compared, so an extra, missing or reordered argument fails as well.
    EXPECT_EQ(recorded, expected);

    EXPECT_EQ(checksum_requests(), 1u);
    EXPECT_EQ(executable_requests(), 1u);
    const std::string text = log();
    EXPECT_NE(text.find("\tget_launcher_checksum\n"), std::string::npos);
    // The log shows the arguments as the caller gave them, before "--restarted" is added, which is
    // why this list is one shorter than the recorded one.
    EXPECT_NE(text.find("\trestart_launcher, args: ['" + launcher.string() + "', '--remove-old']\n"),
              std::string::npos)
        << text;
}

TEST_F(LauncherDownloadTest, UpperCaseChecksumNeverMatchesAndTheDownloadIsRepeatedThreeTimes)
{
    const std::string build = random_bytes(150000);
    std::string upper = md5_of(build, m_scratch / "md5");
    // Keeps the computed digest before the loop changes the other copy; the log is expected to
    // name both, the lower-case one as what was downloaded.
    const std::string lower = upper;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(build, upper);

    const auto result = run("download");
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"False"});
    EXPECT_EQ(checksum_requests(), 1u); // read once, before the attempts
    // Each attempt receives the full body and fails only on the comparison, so one attempt costs
    // one request. Compare the nine requests below, where the request itself fails and is repeated
    // within each attempt.
    EXPECT_EQ(executable_requests(), 3u);
    const std::string text = log();
    EXPECT_EQ(count(text, "[ERROR]\tFailed download launcher: Invalid checksum. download_checksum=" + lower +
                              ", target_checksum=" + upper + "\n"),
              3u)
        << text;
    // Logged once, after the last attempt, not once per attempt.
    EXPECT_EQ(count(text, "Max retries exceeded"), 1u);
    // A download that failed its check is removed; nothing was swapped.
    EXPECT_TRUE(update_files().empty());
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
    // Both replies arrive over a good connection and are refused for their length alone: one
    // declares none, the other declares zero. The failure text is the exception each request
    // attempt logs.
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
        // Well formed, so the run gets past reading the checksum. It is never compared, since no
        // download completes.
        server->set("/launcher/launcher_checksum_file.txt", {.body = "0123456789abcdef0123456789abcdef"});
        server->set("/launcher/update.exe", c.reply);

        const auto result =
            folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()});
        EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"False"}) << result.out;
        // Three outer attempts, each a request of three attempts.
        EXPECT_EQ(server->requests_for("/launcher/update.exe").size(), 9u);
        const std::string text = read_file(folder / "launcher.log");
        // Nine exceptions, one per request, but three "Invalid result" lines, one per outer
        // attempt: 3 * 3 = 9.
        EXPECT_EQ(count(text, "[ERROR]\tException: " + c.failure + "\n"), 9u) << text;
        EXPECT_EQ(count(text, "[ERROR]\tFailed download launcher: Invalid result: None\n"), 3u);
        // Not even the opening "0 0 0" is reported, so the length is checked before progress
        // starts.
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
    EXPECT_EQ(downloaded_build(), build);

    std::vector<std::tuple<int, int, int>> triples;
    for (const auto& line : lines_with(result.out, "progress ")) {
        int percent = 0, downloaded = 0, total = 0;
        // Stops the test at a line that does not parse, since zeros left in the triple would only
        // cause misleading failures further on.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d", &percent, &downloaded, &total), 3) << line;
        triples.emplace_back(percent, downloaded, total);
    }
    // Has to be an assertion that stops the test: front(), back() and the indexing below rely on
    // the 33 entries.
    ASSERT_EQ(triples.size(), 33u); // (0, 0, 0), then one per chunk
    EXPECT_EQ(triples.front(), std::make_tuple(0, 0, 0));
    EXPECT_EQ(triples.back(), std::make_tuple(100, 3, 3));
    for (std::int64_t i = 1; i < 33; ++i) {
        // The last chunk is short, so the byte count is capped at the size; 32 full chunks would
        // be 3276800.
        const auto bytes = std::min(i * CHUNK, size);
        // The percentage comes from whole chunks, rounded down, and is capped at 100. Chunk 1
        // gives 10240000 / 3196935 = 3, so (3, 0, 3); chunk 11 gives (35, 1, 3), the first with a
        // full MiB; chunk 32 would give 102 and is capped.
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
    // 102400 * 100 / 153600 rounds down to 66. Both size columns stay 0 because they count whole
    // MiB and the file is smaller than one. The outer parentheses keep the macro from splitting
    // the braces at their commas.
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
    // A blank body is not the same failure as a missing one: the answer is received, but nothing
    // is left of it once the white space is removed, so the message ends right after the colon.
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
        // The executable is available, so an empty request list below shows that the run stopped
        // at the checksum.
        server->set("/launcher/update.exe", {.body = "x"});
        const auto result =
            folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()});
        // These failures leave the download as an exception, not as a "False" answer, and so are
        // looked for under another prefix.
        EXPECT_EQ(lines_with(result.out, "exception: "), std::vector<std::string>{c.exception}) << result.out;
        EXPECT_TRUE(server->requests_for("/launcher/update.exe").empty());
    }
}

TEST_F(LauncherDownloadTest, UnverifiedServerIsRefusedEvenAfterTheUserSwitchedChecksOff)
{
    // A server whose certificate fails: the user's consent covers other requests, never the executable.
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    // Both files are published, so only the certificate stands between the probe and the
    // executable, and a request that got past it would be counted.
    rogue->set("/launcher/launcher_checksum_file.txt", {.body = "0123456789abcdef0123456789abcdef"});
    rogue->set("/launcher/update.exe", {.body = "rogue build"});
    // Calls the folder directly because run() always points at the fixture's own server, whose
    // certificate is good. The fourth argument makes the probe act as if the user had switched the
    // checks off.
    const auto result = m_folder.run(
        launcher_filename(), {"download", rogue->base_url(), pki().ca_bundle().string(), "unverified"});
    EXPECT_EQ(lines_with(result.out, "exception: "), std::vector<std::string>{"Invalid response: -1"})
        << result.out;
    EXPECT_TRUE(rogue->requests_for("/launcher/update.exe").empty());
    EXPECT_FALSE(fs::exists(m_folder / "temp" / "update.exe"));
    // The log confirms that the request was made with verification on despite that switch.
    EXPECT_NE(log().find("verify_ssl=True"), std::string::npos);
}

// The download goes to a file made for it alone: a file or link planted under the old fixed name
// ("temp/update.exe") is neither written through nor installed.
TEST_F(LauncherDownloadTest, PlantedFileOrLinkAtTheUpdateNameIsNeverWrittenOrInstalled)
{
    const std::string new_build = read_file(TW_ARGS_RECORDER);
    publish(new_build);
    const fs::path victim = m_scratch / "victim.txt";
    write_file(victim, "someone else's file");
    fs::create_directories(m_folder / "temp");
    // The link leads to a file outside the game folder. Writing to the old fixed name would follow
    // it and change victim.txt, which is what the comparison below would reveal.
    fs::create_symlink(victim, m_folder / "temp" / "update.exe");

    const auto result = run("self-update");
    EXPECT_EQ(lines_with(result.out, "updated: "), std::vector<std::string>{"True"}) << result.out;
    EXPECT_EQ(read_file(victim), "someone else's file");
    // The link is still there after a successful swap, so the installed build came from another
    // file.
    EXPECT_TRUE(fs::is_symlink(m_folder / "temp" / "update.exe"));
    EXPECT_EQ(read_file(m_folder / launcher_filename()), new_build);
}

namespace {

fs::path make_signing_key(const fs::path& path)
{
    // Needs the openssl command at this path. A failure here is only recorded; for the main key
    // the assertion on its public half then stops the test.
    const auto made =
        run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", path.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return path;
}

std::string sha256_of(const std::string& bytes)
{
    return common::get_hash(bytes);
}

} // namespace

// With a public key built in, an update is taken only as the version its signed manifest names: the one
// the server announces, newer than the running launcher unless the manifest marks a rollback whose bound
// the running launcher does not pass, with the size and SHA-256 of what arrived. The signature covers the
// manifest behind its context: the same key's signature of the bare text does not hold.
TEST_F(LauncherDownloadTest, SignedManifestDecidesWhichVersionMayReplaceTheLauncher)
{
    const fs::path key = make_signing_key(m_scratch / "signing.pem");
    const fs::path stranger = make_signing_key(m_scratch / "stranger.pem");
    const auto public_key = common::public_key_hex(key);
    ASSERT_TRUE(public_key);
    // The key reaches the probe through this settings file, named in TARNWICK_BUILD_SETTINGS for
    // each run below. The tests above pass no such setting and publish no manifest, and there a
    // matching checksum is enough.
    write_file(m_scratch / "settings.json", "{\"launcher_public_key\": \"" + *public_key + "\"}");
    const std::string own(config::LAUNCHER_VERSION);
    const std::string build = random_bytes(120000);
    const std::string other_build = random_bytes(120001);

    struct Case
    {
        const char* name;
        std::string announced;
        // The manifest's own text is served and signed unless manifest_text replaces it, in which
        // case this field has no effect.
        common::LauncherManifest manifest;
        std::optional<std::string> manifest_text; // served instead of the manifest's own text
        fs::path signed_by;
        bool accepted;
        // Matched as a part of the log line after "Failed download launcher: ", so a case may give
        // only the beginning of the reason.
        std::string refusal;                 // in the log when refused
        bool signed_without_context = false; // the signature covers the manifest's text alone
    };
    // Builds a manifest that truthfully describes `build`; cases then spoil one field at a time,
    // so that a refusal can be traced to that field.
    const auto manifest = [&](std::string version, std::string replaces_at_most = {}) {
        // Taken before replaces_at_most is moved from. Naming a bound is what makes a manifest a
        // rollback here, so this helper cannot produce a rollback without one.
        const bool rollback = !replaces_at_most.empty();
        return common::LauncherManifest{.product = std::string(config::LAUNCHER_NAME),
                                        .version = std::move(version),
                                        .size = build.size(),
                                        .sha256 = sha256_of(build),
                                        .rollback = rollback,
                                        .replaces_at_most = std::move(replaces_at_most)};
    };
    std::string unbounded_rollback = common::write_launcher_manifest(manifest("1.0.2.126"));
    // Turns the 12 characters "rollback: no" into "rollback: yes" and adds no bound. The edit is
    // made in the text because the helper above always pairs the two. Such text is refused on
    // reading.
    unbounded_rollback.replace(unbounded_rollback.find("rollback: no"), 12, "rollback: yes");
    auto another_product = manifest("1.0.2.128");
    another_product.product = "Another Launcher";
    auto another_build = manifest("1.0.2.128");
    // The size still fits the served file, so only the hash differs. The next manifest is the
    // reverse: the right hash with the size off by one.
    another_build.sha256 = sha256_of(other_build);
    auto another_size = manifest("1.0.2.128");
    another_size.size += 1;
    const std::vector<Case> cases = {
        {"newer", "1.0.2.128", manifest("1.0.2.128"), {}, key, true, ""},
        {"newer in a higher place", "1.1", manifest("1.1"), {}, key, true, ""},
        {"older",
         "1.0.2.126",
         manifest("1.0.2.126"),
         {},
         key,
         false,
         "Invalid manifest: version 1.0.2.126 does not replace " + own},
        {"older, numbers compared as numbers",
         "1.0.2.99",
         manifest("1.0.2.99"),
         {},
         key,
         false,
         "Invalid manifest: version 1.0.2.99 does not replace " + own},
        {"older, a rollback of versions up to the running one",
         "1.0.2.126",
         manifest("1.0.2.126", own),
         {},
         key,
         true,
         ""},
        {"older, a rollback of versions up to a later one",
         "1.0.2.126",
         manifest("1.0.2.126", "1.0.3"),
         {},
         key,
         true,
         ""},
        {"older, a rollback replayed against a launcher released after it",
         "1.0.2.120",
         manifest("1.0.2.120", "1.0.2.126"),
         {},
         key,
         false,
         "Invalid manifest: version 1.0.2.120 does not replace " + own +
             " (a rollback of versions up to 1.0.2.126)"},
        {"older, a rollback without a bound", "1.0.2.126", manifest("1.0.2.126"), unbounded_rollback, key,
         false, "Invalid manifest: product: "},
        {"the running version", own, manifest(own), {}, key, false, "Invalid manifest: version " + own},
        {"not the announced version",
         "1.0.2.128",
         manifest("1.0.2.129"),
         {},
         key,
         false,
         "Invalid manifest: version 1.0.2.129, announced 1.0.2.128"},
        {"another product",
         "1.0.2.128",
         another_product,
         {},
         key,
         false,
         "Invalid manifest: product Another Launcher"},
        {"another build", "1.0.2.128", another_build, {}, key, false, "Invalid manifest: it describes "},
        {"another size", "1.0.2.128", another_size, {}, key, false, "Invalid manifest: it describes "},
        {"signed by a stranger",
         "1.0.2.128",
         manifest("1.0.2.128"),
         {},
         stranger,
         false,
         "Invalid signature: it does not hold for the launcher's public key"},
        {"not a manifest", "1.0.2.128", manifest("1.0.2.128"), "version: 1.0.2.128\n", key, false,
         "Invalid manifest: version: 1.0.2.128"},
        {"signed without the manifest's context",
         "1.0.2.128",
         manifest("1.0.2.128"),
         {},
         key,
         false,
         "Invalid signature: it does not hold for the launcher's public key",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder folder;
        folder.install(TW_SELF_UPDATE_PROBE, launcher_filename());
        auto server = FixtureServer::https(pki());
        write_file(m_scratch / "build", build);
        // The MD5 is right in every case, so a refusal can only come from the signature or the
        // manifest.
        server->set("/launcher/launcher_checksum_file.txt", {.body = md5_of(build, m_scratch / "md5")});
        server->set("/launcher/update.exe", {.body = build});
        // Ends with a line break, which must not count when the announced version is compared with
        // the manifest's.
        server->set("/launcher/launcher_version_file.txt", {.body = c.announced + "\n"});
        const std::string text = c.manifest_text.value_or(common::write_launcher_manifest(c.manifest));
        server->set("/launcher/update.exe.manifest", {.body = text});
        // Signs exactly the text that is served, even when that text is malformed. Those cases
        // thus carry a valid signature and are refused for their content; only the stranger's key
        // and the signature without context fail at the signature.
        server->set("/launcher/update.exe.manifest.sig",
                    {.body = *common::sign_bytes(
                         c.signed_by,
                         c.signed_without_context ? text : common::launcher_manifest_signed_bytes(text))});

        const auto result =
            folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()},
                       {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "settings.json").string()}});
        EXPECT_EQ(lines_with(result.out, "download: "),
                  std::vector<std::string>{c.accepted ? "True" : "False"})
            << result.out << read_file(folder / "launcher.log");
        if (!c.accepted) {
            EXPECT_NE(read_file(folder / "launcher.log").find("Failed download launcher: " + c.refusal),
                      std::string::npos)
                << read_file(folder / "launcher.log");
            // A refusal does not change with another download of the same bytes.
            EXPECT_EQ(server->requests_for("/launcher/update.exe").size(), 1u);
        }
    }

    // Without a manifest on the server nothing is taken, not even with a valid signature of the bare
    // executable (what publishers once wrote as "update.exe.sig").
    GameFolder folder;
    folder.install(TW_SELF_UPDATE_PROBE, launcher_filename());
    auto server = FixtureServer::https(pki());
    server->set("/launcher/launcher_checksum_file.txt", {.body = md5_of(build, m_scratch / "md5")});
    server->set("/launcher/update.exe", {.body = build});
    server->set("/launcher/launcher_version_file.txt", {.body = "1.0.2.128\n"});
    server->set("/launcher/update.exe.sig", {.body = *common::sign_bytes(key, build)});
    const auto result =
        folder.run(launcher_filename(), {"download", server->base_url(), pki().ca_bundle().string()},
                   {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "settings.json").string()}});
    EXPECT_EQ(lines_with(result.out, "download: "), std::vector<std::string>{"False"}) << result.out;
    // The executable is fetched once and then refused, and as with the refusals above there is no
    // second attempt.
    EXPECT_EQ(server->requests_for("/launcher/update.exe").size(), 1u);
}

TEST(LauncherManifest, TextRoundTripsAndVersionsCompareAsNumbers)
{
    const common::LauncherManifest manifest{.product = "Tarnwick Launcher",
                                            .version = "1.0.2.128",
                                            .size = 123,
                                            .sha256 = std::string(64, 'a'),
                                            .rollback = true,
                                            .replaces_at_most = "1.0.2.130"};
    const std::string text = common::write_launcher_manifest(manifest);
    const std::string head =
        "product: Tarnwick Launcher\nversion: 1.0.2.128\nsize: 123\nsha256: " + std::string(64, 'a') + "\n";
    // The exact text is pinned, order and line ends included, because the signature covers these
    // bytes: a change in how the manifest is written changes what has to be signed.
    EXPECT_EQ(text, head + "rollback: yes\nreplaces-at-most: 1.0.2.130\n");
    EXPECT_EQ(common::read_launcher_manifest(text), manifest);
    // With "rollback: no" there is no bound line, and the fields not named here keep their
    // defaults, no rollback and an empty bound.
    EXPECT_EQ(common::read_launcher_manifest(head + "rollback: no\n"),
              (common::LauncherManifest{.product = "Tarnwick Launcher",
                                        .version = "1.0.2.128",
                                        .size = 123,
                                        .sha256 = std::string(64, 'a')}));
    // Reading is strict. Refused in turn: an unknown extra line, a missing final line break, a
    // line ahead of the product, a version that is not numeric, a rollback with no bound, with an
    // empty one and with one that is not a version, and a bound without a rollback.
    for (const std::string& bad :
         {text + "extra: 1\n", text.substr(0, text.size() - 1), "version: 1\n" + text,
          std::string("product: X\nversion: 1.x\nsize: 1\nsha256: ") + std::string(64, 'a') +
              "\nrollback: no\n",
          head + "rollback: yes\n", head + "rollback: yes\nreplaces-at-most: \n",
          head + "rollback: yes\nreplaces-at-most: later\n",
          head + "rollback: no\nreplaces-at-most: 1.0.2.130\n"})
        EXPECT_FALSE(common::read_launcher_manifest(bad)) << bad;
    // The context is a line of its own in front of the unchanged text, so a signature of the bare
    // text covers different bytes.
    EXPECT_EQ(common::launcher_manifest_signed_bytes(text), "tarnwick-launcher-manifest-v1\n" + text);
    EXPECT_EQ(common::compare_launcher_versions("1.0.2.128", "1.0.2.127"), 1);
    EXPECT_EQ(common::compare_launcher_versions("1.0.2.99", "1.0.2.127"), -1);
    EXPECT_EQ(common::compare_launcher_versions("1.0", "1.0.0.0"), 0);
    EXPECT_EQ(common::compare_launcher_versions("1.0.2", "1.0.2.1"), -1);
    // A text that is not a version gives no answer instead of an order, so a caller has to handle
    // that apart from "older" and "equal". An empty text and an empty place between two dots count
    // as such.
    EXPECT_EQ(common::compare_launcher_versions("1.0.x", "1.0.2.1"), std::nullopt);
    EXPECT_EQ(common::compare_launcher_versions("", "1"), std::nullopt);
    EXPECT_EQ(common::compare_launcher_versions("1..2", "1"), std::nullopt);
}
