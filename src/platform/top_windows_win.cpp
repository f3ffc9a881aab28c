// Windows: the calls the guard is written after, one to one.
#include "platform/top_windows.h"

#include <windows.h>

namespace tw::platform {
namespace {

// Forwards each window operation to one or two Win32 calls, casting WindowHandle to HWND on the
// way in and converting UTF-16 text to UTF-8 on the way out. A window may vanish at any moment, so
// a failed query yields an empty string, 0 or false.
HWND to_hwnd(WindowHandle window)
{
    return reinterpret_cast<HWND>(window);
}

std::string to_utf8(const wchar_t* text, int length)
{
    if (length <= 0)
        return {};
    // Measures first: given an explicit length, the call counts no terminator, so `out` gets
    // exactly the bytes the second call writes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

BOOL CALLBACK collect(HWND window, LPARAM list)
{
    reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(reinterpret_cast<WindowHandle>(window));
    // FALSE would end the enumeration at this window.
    return TRUE;
}

} // namespace

struct Desktop::Impl
{};

Desktop::Desktop() : m_impl(std::make_unique<Impl>()) {}

// Defined after Impl is complete, which destroying m_impl requires.
Desktop::~Desktop() = default;

std::vector<WindowHandle> Desktop::enum_windows()
{
    std::vector<WindowHandle> windows;
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::string Desktop::class_name(WindowHandle window)
{
    wchar_t buffer[256]; // the longest class name the system registers
    return to_utf8(buffer, ::GetClassNameW(to_hwnd(window), buffer, 256));
}

std::string Desktop::window_text(WindowHandle window)
{
    const int length = ::GetWindowTextLengthW(to_hwnd(window));
    if (length <= 0)
        return {};
    // One extra character for the terminator. The count GetWindowTextW returns, not `length`, sets
    // what is converted, since the title may have changed meanwhile.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    return to_utf8(text.data(), ::GetWindowTextW(to_hwnd(window), text.data(), length + 1));
}

ProcessId Desktop::process_id(WindowHandle window)
{
    DWORD pid = 0;
    if (!::GetWindowThreadProcessId(to_hwnd(window), &pid))
        return 0;
    return pid;
}

bool Desktop::is_visible(WindowHandle window)
{
    return ::IsWindowVisible(to_hwnd(window)) != FALSE;
}

void Desktop::show_normal(WindowHandle window)
{
    ::ShowWindow(to_hwnd(window), SW_SHOWNORMAL);
}

void Desktop::show_from_tray(WindowHandle window)
{
    ::ShowWindow(to_hwnd(window), SW_SHOWMAXIMIZED);
}

bool Desktop::set_foreground(WindowHandle window)
{
    return ::SetForegroundWindow(to_hwnd(window)) != FALSE;
}

} // namespace tw::platform
