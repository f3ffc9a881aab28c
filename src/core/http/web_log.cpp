// The logger of the web_utils module.
#include "core/http/web_log.h"

namespace tw::web_utils::detail {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.web_utils");
    return logger;
}

} // namespace tw::web_utils::detail
