/*
 * Asks the terminal driver about the descriptor under a stdio stream.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tw::platform {

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

int terminal_columns(std::FILE* stream)
{
    winsize size{};
    // A terminal may report zero columns, which counts as unknown.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace tw::platform
