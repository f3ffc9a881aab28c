// The application style sheet, set once for the whole application before any window is built. Its type
// selectors match bare class names, which is why the widget classes it names have no namespace.
#pragma once

#include <string_view>

namespace tw::gui {

extern const std::string_view styleSheet;
// The message boxes' own sheet: the launcher's dark look for every question and message.
extern const std::string_view dialogStyleSheet;

} // namespace tw::gui
