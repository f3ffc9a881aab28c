/*
 * Hands out one logger, fetched on the first call and kept.
 */
#include "gui/common/widgets_log.h"

namespace tw::gui {

logging::Logger widgets_log()
{
    static const logging::Logger logger = logging::get_logger("scripts.widgets");
    return logger;
}

} // namespace tw::gui
