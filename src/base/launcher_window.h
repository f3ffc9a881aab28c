// How another process recognises the launcher's main window and asks it to come back from the tray.
#pragma once

#include <string_view>

namespace tw {

// The window class of the launcher's main window. On X11 it is the class part of WM_CLASS, which the
// application sets itself, so it holds whatever the executable happens to be called. On Windows Qt
// registers the class under its own version ("Qt" + version digits + "QWindowIcon" for a window with
// an icon); the build passes that name in.
#ifdef _WIN32
inline constexpr std::string_view LAUNCHER_WINDOW_CLASS = TW_QT_WINDOW_CLASS;
#else
inline constexpr std::string_view LAUNCHER_WINDOW_CLASS = "TarnwickLauncher";
#endif

// Linux: the desktop entry a dock matches to the launcher's window by its class (StartupWMClass, or the
// entry's name itself), named in the taskbar progress the launcher announces on the session bus.
inline constexpr std::string_view LAUNCHER_DESKTOP_ENTRY = "TarnwickLauncher.desktop";

// X11: the client message a second start sends to a launcher window hidden in the tray. A hidden Qt
// window is withdrawn, so mapping it from outside would leave Qt out of step; the launcher answers
// this message as it answers the window-state change that ShowWindow brings on Windows.
inline constexpr std::string_view RESTORE_MESSAGE_ATOM = "_TARNWICK_RESTORE";

} // namespace tw
