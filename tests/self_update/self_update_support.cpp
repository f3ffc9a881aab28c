// Shared set-up of the self-update tests.
#include "self_update/self_update_support.h"

#include "core/config/config.h"
#include "platform/executable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tw::test {

std::string launcher_filename()
{
    return std::string(config::LAUNCHER_NAME) + std::string(platform::EXE_SUFFIX);
}

std::string parked_filename()
{
    // The marker goes between the name and the suffix, so a suffix of ".exe" gives "Tarnwick
    // Launcher_temp.exe" and the parked copy can still be started.
    return std::string(config::LAUNCHER_NAME) + "_temp" + std::string(platform::EXE_SUFFIX);
}

fs::path GameFolder::install(const fs::path& exe, const std::string& name)
{
    const fs::path target = m_root / name;
    // Without overwrite_existing, copy_file would throw when a file already bears this name.
    fs::copy_file(exe, target, fs::copy_options::overwrite_existing);
    return target;
}

ProcessResult GameFolder::run(const std::string& name, std::vector<std::string> args,
                              std::map<std::string, std::string> env) const
{
    // The program's full path becomes the first element, so callers pass only the arguments that
    // follow it.
    args.insert(args.begin(), (m_root / name).string());
    // These two replace whatever the caller passed in `env`, while a TMPDIR from the caller is
    // kept by try_emplace.
    env["TW_RECORD_ARGS"] = recorded_path().string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    // The pid file of the single-instance guard lives there: launchers of other tests never meet it.
    env.try_emplace("TMPDIR", m_root.path().string());
    // The window runs until the session ends it; once the workflow runs, the start is complete.
    const auto log = m_root.path() / "launcher.log";
    return run_process(args, {.working_dir = m_root.path(),
                              .env = env,
                              .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"},
                              .terminate_when = [log] {
                                  std::error_code error;
                                  // With the error_code overload a log that does not exist yet
                                  // means "not yet" instead of an exception.
                                  return std::filesystem::is_regular_file(log, error) &&
                                         read_file(log).find("\trun MainThread\n") != std::string::npos;
                              }});
}

std::vector<std::string> wait_for_recorded(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; after
    // the failure the caller gets an empty list.
    EXPECT_TRUE(fs::exists(path)) << "the started program recorded nothing";
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(path) ? read_file(path) : std::string());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    // Searching backwards from position 0 can match only at the start of the line: with the prefix
    // "progress ", the line "progress 50 1 2" yields "50 1 2".
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line.substr(prefix.size()));
    return found;
}

bool is_executable(const fs::path& path)
{
    struct stat status
    {};
    // Both the owner and others need the execute bit: mode 0755 passes, 0700 does not. A path that
    // cannot be read by stat counts as not executable.
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXUSR) && (status.st_mode & S_IXOTH);
}

} // namespace tw::test
