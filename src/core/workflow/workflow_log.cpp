/*
 * Hands out copies of one logger, obtained on the first call.
 */
#include "core/workflow/workflow_log.h"

namespace tw::threads::detail {

logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.threads");
    return logger;
}

} // namespace tw::threads::detail
