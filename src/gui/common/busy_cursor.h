// The GUI side of the core's wait-cursor wrapper: the application's busy cursor, set and restored on
// the GUI thread whichever thread runs the job.
#pragma once

#include "core/workflow/wait_cursor.h"

namespace tw::gui {

threads::CursorHooks busy_cursor_hooks();

} // namespace tw::gui
