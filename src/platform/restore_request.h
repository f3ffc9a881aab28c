// X11: the client message a second launcher start sends to a window hidden in the tray, recognised
// among the native events the GUI toolkit hands over.
#pragma once

#include "base/launcher_window.h"

#include <string_view>

namespace tw::platform {

inline constexpr std::string_view RESTORE_REQUEST_ATOM = RESTORE_MESSAGE_ATOM;

// Whether `native_event` (the toolkit's native event of kind `event_type`, e.g. "xcb_generic_event_t")
// is that client message. Always false where the request arrives otherwise (Windows: ShowWindow).
bool is_restore_request(std::string_view event_type, const void* native_event);

} // namespace tw::platform
