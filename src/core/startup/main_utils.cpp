// Start-up helpers of the entry point.
#include "core/startup/main_utils.h"

#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/error_report_hook.h"
#include "platform/environment.h"
#include "platform/file_replace.h"

#include <cstdlib>
#include <string>

namespace tw::main_utils {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.main_utils");
    return logger;
}

void set_env(const std::string& name, const std::string& value)
{
    platform::set_environment_variable(name, value);
}

void unset_env(const std::string& name)
{
    platform::unset_environment_variable(name);
}

} // namespace

bool verify_launcher_name()
{
    log()->info("verify_launcher_name");
    if (config::DEBUG_MODE)
        return true;
    const auto& path = config::PATH();
    if (path.EXE_FILENAME == path.LAUNCHER_FILENAME)
        return true;
    // One rename that replaces a file already bearing the name; the running instance goes on from it.
    if (platform::replace_file(path.EXE_PATH, path.LAUNCHER_PATH)) {
        log()->critical("Failed restore launcher");
        return false;
    }
    log()->info("Launcher restored");
    // The workers and the torrent-file fetcher are starts of this file: it bears the new name now.
    config::set_exe_path(path.LAUNCHER_PATH);
    return true;
}

void set_cacert(const std::filesystem::path& path)
{
    const std::string name(CA_BUNDLE_ENV);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        set_env(name, path.string());
        log()->info("set_cacert: {}", path.string());
        return;
    }
    const char* previous = std::getenv(name.c_str());
    const std::string previous_value = previous ? previous : "";
    unset_env(name);
    log()->info("reset_cacert: {}", previous_value);
}

std::filesystem::path cacert_path()
{
    const std::string& bundle = config::build_settings().ca_bundle;
    return bundle.empty() ? config::PATH().CA_PATH : std::filesystem::path(bundle);
}

void check_run_launcher(const std::function<int()>& app_loop, bool restarted)
{
    (void)restarted; // consulted by the single-instance guard
    const int result = app_loop();
    if (result != 0)
        startup::report_error("RuntimeError");
}

} // namespace tw::main_utils
