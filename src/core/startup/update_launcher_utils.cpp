// Self-update helpers that run at every start.
#include "core/startup/update_launcher_utils.h"

#include "core/common/folders.h"
#include "core/config/config.h"
#include "core/logging/log.h"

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
    // A copy that cannot be deleted yet (the old instance still runs from it on Windows) stays for a
    // later start; remove_file logs both that and a missing copy.
    common::remove_file(config::PATH().TEMPLAUNCHER_PATH);
}

} // namespace tw::update_launcher_utils
