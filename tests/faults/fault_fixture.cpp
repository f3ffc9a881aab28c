/*
 * Sets up a dev server with switchable faults, runs the updater against it under a time limit, and
 * checks the installed result against what was published. SetUp() writes the settings and an empty
 * fault file into the scratch folder, serve() starts the server on them, and update() launches a
 * CliRun whose output lands there too. serve() has to come before update() or update_env(), which
 * read the running server's certificate path.
 */
#include "faults/fault_fixture.h"

#include "support/process.h"

#include <nlohmann/json.hpp>

namespace tw::test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string UpdateOutcome::describe() const
{
    return (status ? "exit " + std::to_string(*status) : std::string("still running at the bound")) + "\n" +
           out;
}

// `releases` uses `m_scratch` and `ports`, which works because the class declares those two before
// it.
FaultFixture::FaultFixture(double pack_mib) : releases(m_scratch / "releases", pack_mib, ports.announce_url())
{}

void FaultFixture::SetUp()
{
    // The launcher's hosts, moved to the ports this test's dev server took.
    write_file(m_scratch / "build_settings.json",
               launcher_hosts_settings(ports, ports.server_url(), ports.cdn_url()));
    write_file(m_scratch / "faults.txt", "");
}

void FaultFixture::serve()
{
    // Destroys the old server before the new one is constructed on the same ports; assignment
    // alone would construct the new one first.
    server.reset();
    server = std::make_unique<DevServerProcess>(
        releases.tree(), m_scratch / "state", ports,
        std::vector<std::string>{"--cdn-lacks", "binaries/patches/", "--fault-file",
                                 (m_scratch / "faults.txt").string()});
}

void FaultFixture::set_faults(const std::vector<std::string>& rules)
{
    // One rule per line; an empty list empties the file and so lifts the faults.
    std::string text;
    for (const auto& rule : rules)
        text += rule + "\n";
    write_file(m_scratch / "faults.txt", text);
}

std::vector<std::string> FaultFixture::update_argv(const fs::path& root, const std::string& system) const
{
    return {TW_CLI_EXE, "update", "--root", root.string(), "--system", system};
}

std::map<std::string, std::string> FaultFixture::update_env() const
{
    return {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "build_settings.json").string()},
            {"SSL_CERT_FILE", server->cacert().string()},
            // Each run has its own temporary folder (the launcher's pid file lives there).
            {"TMPDIR", m_scratch.path().string()}};
}

UpdateOutcome FaultFixture::update(const fs::path& root, const std::string& system,
                                   std::chrono::seconds bound)
{
    // The counter gives each run its own file, run1.txt, run2.txt and so on, so earlier output
    // stays readable.
    CliRun run(update_argv(root, system), update_env(),
               m_scratch / ("run" + std::to_string(++m_runs) + ".txt"));
    UpdateOutcome outcome;
    outcome.status = run.wait(bound);
    // The kill does not fill `outcome.status`, so callers can tell a run that hit the bound from
    // one that ended.
    if (!outcome.status)
        run.kill9();
    outcome.out = run.output();
    return outcome;
}

// A failed ASSERT leaves only this function; the calling test goes on with the failure recorded.
void FaultFixture::expect_converged(const fs::path& root)
{
    const json packs_info = releases.packs_info();
    for (const auto& [pack, info] : packs_info.items()) {
        const fs::path file = root / "packs" / (pack + ".tw");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(md5sum(file), info.at("pack_md5").get<std::string>()) << pack;
    }
    const auto decoded =
        run_process({TW_CLI_EXE, "record", "decode", (root / "packs" / "user_packs_info").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    const json record = json::parse(decoded.out);
    const json& version = record.at("version");
    std::string published = read_file(releases.tree() / "game_version_file.txt");
    // Drops trailing blanks and line ends: for "2\r\n" the last other character is at 0, so
    // erasing from 1 leaves "2".
    published.erase(published.find_last_not_of(" \r\n") + 1);
    // The record may hold the version as a JSON string or a number; both are compared as text.
    EXPECT_EQ(version.is_string() ? version.get<std::string>() : std::to_string(version.get<long long>()),
              published);
}

std::string worker_log(const fs::path& root)
{
    return fs::exists(root / "launcher_updater.log") ? read_file(root / "launcher_updater.log") : "";
}

} // namespace tw::test
