/*
 * Builds releases for the tests by running the project's own tools as child processes. Publishing
 * first generates demo content for a version, then has the publish tool put it into the tree; the
 * pack list is read back from that tree, so a release must be published before it is asked for. A
 * tool that fails surfaces as an exception.
 */
#include "e2e/release_fixture.h"

#include "support/process.h"
#include "support/scratch_dir.h"

#include <stdexcept>

namespace tw::test {
namespace {

// The exception carries both output streams, since a passing run's output is dropped.
void run_tool(const std::vector<std::string>& argv)
{
    const ProcessResult result = run_process(argv);
    if (result.exit_status != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(result.exit_status) + "):\n" +
                                 result.out + result.err);
}

} // namespace

ReleaseFixture::ReleaseFixture(std::filesystem::path dir, double pack_mib, std::string announce_url,
                               std::string web_seed)
    : m_dir(std::move(dir)), m_pack_mib(pack_mib), m_announce_url(std::move(announce_url)),
      m_web_seed(std::move(web_seed))
{}

// A `content_version` of 0 means the content of `version` itself. publish(3, 1) releases version 3
// with the content generated for 1, still kept in the folder of version 3.
void ReleaseFixture::publish(int version, int content_version)
{
    const auto content = this->content(version);
    run_tool({TW_DEMOCONTENT_EXE, "--out", content.string(), "--version",
              std::to_string(content_version ? content_version : version), "--pack-mib",
              std::to_string(m_pack_mib)});
    // The launcher's own version is published, so an update never turns into a self-update; the file
    // itself is never fetched then, any build serves.
    const auto launcher_version = run_process({TW_CLI_EXE, "version"}).out;
    // The version tool's output ends in a line break, which is cut off below: for "1.2\n" the last
    // other character is at 2, so 3 characters stay. Empty output gives npos, and npos + 1 wraps
    // to 0, so the text stays empty.
    std::vector<std::string> argv{TW_PUBLISH_EXE,
                                  "--content",
                                  content.string(),
                                  "--version",
                                  std::to_string(version),
                                  "--tree",
                                  tree().string(),
                                  "--announce",
                                  m_announce_url,
                                  "--launcher",
                                  TW_CLI_EXE,
                                  "--launcher-version",
                                  launcher_version.substr(0, launcher_version.find_last_not_of("\r\n") + 1)};
    // Without a web seed the option is left out altogether instead of being passed with an empty
    // value.
    if (!m_web_seed.empty())
        argv.insert(argv.end(), {"--web-seed", m_web_seed});
    run_tool(argv);
}

nlohmann::json ReleaseFixture::packs_info() const
{
    return nlohmann::json::parse(read_file(tree() / "packs_info.json"));
}

std::string md5sum(const std::filesystem::path& file)
{
    const ProcessResult result = run_process({"/usr/bin/md5sum", file.string()});
    if (result.exit_status != 0)
        throw std::runtime_error("md5sum failed: " + result.err);
    // md5sum prints the 32 hex digits first and the file name after them.
    return result.out.substr(0, 32);
}

} // namespace tw::test
