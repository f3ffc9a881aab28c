// The logger of the widgets module.
#pragma once

#include "core/logging/log.h"

namespace tw::gui {

logging::Logger widgets_log();

} // namespace tw::gui
