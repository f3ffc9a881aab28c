#include "platform/system_shell.h"

#include <cstdlib>
#include <filesystem>

namespace tw::platform {
namespace {

// One argument for cmd: inside double quotes, where cmd's metacharacters lose their meaning. "%" is
// the exception (cmd expands "%NAME%" even inside quotes), so each one is written outside the quotes
// and escaped: "a"^%"b". The name cmd then looks up holds quotes and a caret, which no variable has,
// and the caret is dropped afterwards. Windows file names cannot hold a double quote.
std::string quote_for_cmd(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '%')
            out += "\"^%\"";
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

ChildOptions shell_command(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = quote_for_cmd(program);
    for (const auto& arg : args)
        line += " " + quote_for_cmd(arg);
    ChildOptions options;
    const char* windir = std::getenv("WINDIR");
    options.argv = {
        (std::filesystem::path(windir && *windir ? windir : "C:\\Windows") / "System32" / "cmd.exe")
            .string()};
    // With /s cmd runs the text between the first and the last quote of its command as it stands.
    options.command_line = "/d /s /c \"" + line + "\"";
    return options;
}

} // namespace tw::platform
