// The system's own warning box, usable before (and without) any GUI toolkit.
#pragma once

#include <string>

namespace tw::platform {

// Shows a modal warning box with one OK button and no owner window; returns when it is dismissed.
// Texts are UTF-8.
void show_native_warning_box(const std::string& title, const std::string& text);

} // namespace tw::platform
