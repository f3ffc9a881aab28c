// The application style sheet, set once for the whole application before any window is built. Its type
// selectors match bare class names, which is why the widget classes it names have no namespace.
#pragma once

#include <string_view>

namespace tw::gui {

extern const std::string_view styleSheet;

} // namespace tw::gui
