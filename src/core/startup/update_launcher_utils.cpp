// Self-update helpers that run at every start.
#include "core/startup/update_launcher_utils.h"

#include "core/config/config.h"
#include "core/logging/log.h"

#include <filesystem>

namespace tw::update_launcher_utils {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.update_launcher_utils");
    return logger;
}

} // namespace

void remove_old_launcher()
{
    log()->info("remove_old_launcher");
    const auto& path = config::PATH().TEMPLAUNCHER_PATH;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        log()->warn("Invalid path: {}", path.string());
        return;
    }
    log()->info("remove_file: {}", path.string());
    // Fails while the old instance still runs from this file (Windows); a later start retries.
    if (!std::filesystem::remove(path, error) || error)
        log()->error("Failed remove_file: {}", path.string());
}

} // namespace tw::update_launcher_utils
