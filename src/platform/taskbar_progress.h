// The progress a window's taskbar button shows while the launcher downloads, pauses or fails. Windows:
// ITaskbarList3 on the window's button. Linux: the Unity LauncherEntry signal on the session bus, which
// docks (Plank, Dash to Dock, KDE's task manager, Unity) draw on the launcher's icon; nothing happens
// where no bus or no dock is there.
#pragma once

#include "platform/top_windows.h"

#include <memory>
#include <string_view>

namespace tw::platform {

enum class TaskbarMode
{
    none,   // no bar on the button
    normal, // a bar at `fraction`
    paused, // the bar at `fraction`, drawn as paused
    error,  // the bar at `fraction`, drawn as failed (Linux: the icon asks for attention)
};

struct TaskbarState
{
    TaskbarMode mode = TaskbarMode::none;
    // 0..1, the part of the bar that is full.
    double fraction = 0;

    bool operator==(const TaskbarState&) const = default;
};

class TaskbarProgress
{
public:
    virtual ~TaskbarProgress() = default;
    // Shows `state` on the button; failures of the desktop are silent, the next call tries again.
    virtual void show(const TaskbarState& state) = 0;
    // A native event of the window (the toolkit's `event_type`, e.g. "windows_generic_MSG"). Windows:
    // the taskbar announces its button anew (Explorer restarted), and the state is shown again.
    virtual void native_event(std::string_view event_type, const void* message) = 0;
};

// For the top-level window `window` (its HWND on Windows; unused on Linux, where the desktop entry
// names the application). Nothing is contacted before the first show().
std::unique_ptr<TaskbarProgress> make_taskbar_progress(WindowHandle window);

} // namespace tw::platform
