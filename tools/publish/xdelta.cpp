// Running xdelta3: argv only, so file names can never become shell syntax.
#include "xdelta.h"

#include "platform/child_process.h"
#include "publish_error.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// Finds the encoder program once, at construction, and then runs it as one child process per
// delta. The search returns the first regular file of that name in PATH order, without testing
// whether it can be executed, and an empty path when there is none, which the constructor turns
// into an exception.
fs::path find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // Without a further colon, the end is the string's size: "/a:/b" gives ends 2 and 5, then
        // start 6 stops the loop.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || !dir.is_absolute())
            continue; // a relative PATH entry would depend on the working folder
        std::error_code error;
        const fs::path candidate = dir / name;
        if (fs::is_regular_file(candidate, error))
            return candidate;
    }
    return {};
}

} // namespace

XdeltaEncoder::XdeltaEncoder() : m_program(find_on_path("xdelta3"))
{
    if (m_program.empty())
        throw PublishError("xdelta3 not found on PATH: install the Debian package xdelta3");
}

void XdeltaEncoder::encode(const fs::path& source, const fs::path& target, const fs::path& delta) const
{
    // -f lets xdelta3 overwrite an existing delta. The order matters: the source belongs to -s,
    // then come input and output.
    const std::vector<std::string> args{
        "-e", "-f", "-S", "none", "-A", "-n", "-s", source.string(), target.string(), delta.string()};
    int status = -1;
    try {
        std::vector<std::string> argv{m_program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Its chatter is dropped: the outcome is the exit status.
        platform::ChildProcess child(
            platform::ChildOptions{.argv = argv, .pipe_input = true, .pipe_output = true});
        child.close_input();
        std::string line;
        // Reads to the end before waiting, since a child blocked on a full output pipe would never
        // exit.
        while (child.read_line(line)) {
        }
        status = child.wait();
    } catch (const std::exception& error) {
        throw PublishError(fmt::format("Cannot run {}: {}", m_program.string(), error.what()));
    }
    // Reached just when the child ran to its end, as the catch above always throws.
    if (status != 0)
        throw PublishError(fmt::format("xdelta3 failed (exit status {}) on {} -> {}", status, source.string(),
                                       target.string()));
}

} // namespace tw::publish
