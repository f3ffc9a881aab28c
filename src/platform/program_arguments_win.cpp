// Windows: the wide command line, split by the rules of the C runtime's parser, as UTF-8.
#include "platform/program_arguments.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <shellapi.h>

namespace tw::platform {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace tw::platform
