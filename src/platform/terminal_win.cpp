/*
 * Asks the C runtime and the console about the handle under a stdio stream.
 */
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace tw::platform {

bool is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

int terminal_columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // Window edges are inclusive: Left 0 and Right 119 make 120 columns.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

} // namespace tw::platform
