// Windows: CreateProcessW with a command line quoted for the C runtime's parser; nothing inherited
// but the environment and the working folder, and both handles closed at once.
#include "platform/process_start.h"

#include "platform/windows_command_line.h"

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

std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    // The program path as UTF-8 for the quoting; the wide path itself goes to CreateProcessW.
    const std::u8string program_utf8 = program.u8string();
    std::vector<std::string> argv{std::string(program_utf8.begin(), program_utf8.end())};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring command;
    try {
        command = widen(windows_command_line(argv));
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

} // namespace tw::platform
