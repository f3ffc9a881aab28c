// Windows: CreateProcessW with a command line quoted for the C runtime's parser; nothing inherited
// but the environment and the working folder, and both handles closed at once.
#include "platform/process_start.h"

#include "platform/windows_command_line.h"

#include <windows.h>

#include <stdexcept>

namespace tw::platform {

std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    // Narrow texts come from path::string(): path widens them back with the same code page.
    std::vector<std::wstring> argv{program.wstring()};
    for (const auto& arg : args)
        argv.push_back(std::filesystem::path(arg).wstring());
    std::wstring command;
    try {
        command = windows_command_line(argv);
    } catch (const std::invalid_argument&) {
        return {ERROR_INVALID_PARAMETER, std::system_category()};
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No handle inheritance: the new launcher must not hold this one's log file or pipes open.
    if (!CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
        return {static_cast<int>(GetLastError()), std::system_category()};
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

long current_process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

} // namespace tw::platform
