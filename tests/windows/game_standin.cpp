// Stands in for the game's two outside programs in the Windows runs: copied into the game folder as
// the anti-cheat setup and as the anti-cheat bootstrapper. Each appends one UTF-8 line to the file
// that TARNWICK_STANDIN_TRACE names: its role, its working folder and the arguments as Windows split
// them ("setup|<folder>|install|<id>"), so a run can check the quoting through cmd.exe and the
// working folders exactly. The bootstrapper stays a second, as a game would, so waiting shows.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring own_name()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring name(path, length);
    return name.substr(name.find_last_of(L"\\/") + 1);
}

} // namespace

int wmain()
{
    const bool setup = own_name().find(L"Setup") != std::wstring::npos;
    wchar_t folder[MAX_PATH * 4];
    GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);

    std::string line = setup ? "setup|" : "game|";
    line += utf8(folder);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; args && i < count; ++i)
        line += "|" + utf8(args[i]);
    LocalFree(args);
    line += "\r\n";

    wchar_t trace[MAX_PATH * 4];
    if (GetEnvironmentVariableW(L"TARNWICK_STANDIN_TRACE", trace, static_cast<DWORD>(std::size(trace))) == 0)
        return 2;
    const HANDLE file = CreateFileW(trace, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    if (!setup)
        Sleep(1000);
    // The setup's status is not examined by the launcher: a non-zero one shows that.
    return setup ? 7 : 0;
}
