// Routes Qt's own diagnostic messages into the launcher log.
#pragma once

namespace tw::app {

void install_qt_log_bridge();

} // namespace tw::app
