// Windows: ITaskbarList3 of the shell, created on first use or when the taskbar announces the window's
// button ("TaskbarButtonCreated"), released with this object.
#include "platform/taskbar_progress.h"

#include <windows.h>

#include <shobjidl.h>

#include <algorithm>
#include <cmath>

namespace tw::platform {
namespace {

TBPFLAG to_flag(TaskbarMode mode)
{
    switch (mode) {
    case TaskbarMode::normal:
        return TBPF_NORMAL;
    case TaskbarMode::paused:
        return TBPF_PAUSED;
    case TaskbarMode::error:
        return TBPF_ERROR;
    case TaskbarMode::none:
        break;
    }
    return TBPF_NOPROGRESS;
}

class TaskbarList final : public TaskbarProgress
{
public:
    explicit TaskbarList(WindowHandle window)
        : m_window(reinterpret_cast<HWND>(window)),
          m_button_created(RegisterWindowMessageW(L"TaskbarButtonCreated"))
    {}

    ~TaskbarList() override
    {
        release();
        if (m_com_initialised)
            CoUninitialize();
    }

    TaskbarList(const TaskbarList&) = delete;
    TaskbarList& operator=(const TaskbarList&) = delete;

    void show(const TaskbarState& state) override
    {
        m_state = state;
        apply();
    }

    void native_event(std::string_view event_type, const void* message) override
    {
        if (event_type != "windows_generic_MSG" || !message || m_button_created == 0)
            return;
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.hwnd != m_window || msg.message != m_button_created)
            return;
        // A new button knows nothing of the old one's bar.
        release();
        apply();
    }

private:
    bool create()
    {
        if (m_list)
            return true;
        if (!m_com_tried) {
            m_com_tried = true;
            // The GUI thread is usually an apartment already (the toolkit's OLE start); S_FALSE says so
            // and still wants its CoUninitialize. Another threading model keeps the one in place.
            m_com_initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        }
        ITaskbarList3* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&list))))
            return false;
        if (FAILED(list->HrInit())) {
            list->Release();
            return false;
        }
        m_list = list;
        return true;
    }

    void release()
    {
        if (m_list) {
            m_list->Release();
            m_list = nullptr;
        }
    }

    void apply()
    {
        if (!m_window || !create())
            return;
        // Before the button exists the calls fail; its announcement brings the state back.
        if (m_state.mode != TaskbarMode::none) {
            const double fraction = std::clamp(m_state.fraction, 0.0, 1.0);
            m_list->SetProgressValue(m_window, static_cast<ULONGLONG>(std::lround(fraction * 1000)), 1000);
        }
        m_list->SetProgressState(m_window, to_flag(m_state.mode));
    }

    HWND m_window;
    UINT m_button_created;
    ITaskbarList3* m_list = nullptr;
    bool m_com_tried = false;
    bool m_com_initialised = false;
    TaskbarState m_state;
};

} // namespace

std::unique_ptr<TaskbarProgress> make_taskbar_progress(WindowHandle window)
{
    return std::make_unique<TaskbarList>(window);
}

} // namespace tw::platform
