// The application style sheet.
#pragma once

#include <string>

namespace tw::app {

// The style sheet applied to the whole application (empty until the widgets define their look).
std::string application_style_sheet();

} // namespace tw::app
