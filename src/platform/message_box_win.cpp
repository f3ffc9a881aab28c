// Windows: the native MessageBoxW with the warning icon and a single OK button.
#include "platform/message_box.h"

#include <windows.h>

namespace tw::platform {
namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

} // namespace

void show_native_warning_box(const std::string& title, const std::string& text)
{
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONWARNING);
}

} // namespace tw::platform
