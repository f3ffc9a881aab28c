// The desktop's top-level windows, as another process sees them: listed, inspected and brought
// forward. Each operation answers after the Windows call it stands for.
#pragma once

#include "platform/processes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform {

// HWND on Windows, the window id on X11.
using WindowHandle = std::uintptr_t;

// A connection to the window system for the length of one search. Without one (no display, or a
// Wayland session without X11) it lists no windows.
class Desktop
{
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // EnumWindows, hidden windows included. X11: the window manager's client list, then the windows
    // of the server's tree it does not list (withdrawn ones, or every window when no window manager
    // keeps the list).
    std::vector<WindowHandle> enum_windows();

    // GetClassName. X11: the class part of WM_CLASS.
    std::string class_name(WindowHandle window);
    // GetWindowText. X11: _NET_WM_NAME, else WM_NAME.
    std::string window_text(WindowHandle window);
    // GetWindowThreadProcessId. X11: _NET_WM_PID; 0 when the window names no process.
    ProcessId process_id(WindowHandle window);
    // IsWindowVisible: a minimised window is visible, one hidden to the tray is not. X11: mapped, or
    // iconified by the window manager.
    bool is_visible(WindowHandle window);

    // ShowWindow(SW_SHOWNORMAL): shown, restored when minimised, raised.
    void show_normal(WindowHandle window);
    // Windows: ShowWindow(SW_SHOWMAXIMIZED), which the launcher receives as a window-state change.
    // X11: the client message RESTORE_MESSAGE_ATOM, which the launcher answers the same way.
    void show_from_tray(WindowHandle window);
    // SetForegroundWindow. X11: a _NET_ACTIVE_WINDOW request, or without a window manager the input
    // focus. False when the request could not be made.
    bool set_foreground(WindowHandle window);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tw::platform
