#include "platform/system_shell.h"

#include "platform/system_dirs.h"

#include <stdexcept>

namespace tw::platform {
namespace {

// One argument for cmd: inside double quotes, where cmd's metacharacters lose their meaning. "%" is
// the exception (cmd expands "%NAME%" even inside quotes), so each one is written outside the quotes
// and escaped: "a"^%"b". The name cmd then looks up holds quotes and a caret, which no variable has,
// and the caret is dropped afterwards. "!" stays plain: /v:off keeps delayed expansion off whatever
// the registry says.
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

// A double quote would end the quoting; a backslash before the closing quote escapes it for the
// program's own argument parsing; a line break ends cmd's command. None of them can be quoted safely,
// and no Windows file name or product id holds one.
void require_quotable(const std::string& text)
{
    const bool bad_char = text.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos;
    if (bad_char || (!text.empty() && text.back() == '\\'))
        throw std::invalid_argument("Argument cannot be passed through cmd safely: " + text);
}

} // namespace

ChildOptions shell_command(const std::string& program, const std::vector<std::string>& args)
{
    require_quotable(program);
    std::string line = quote_for_cmd(program);
    for (const auto& arg : args) {
        require_quotable(arg);
        line += " " + quote_for_cmd(arg);
    }
    ChildOptions options;
    // The system folder, not %WINDIR%: the environment is anyone's to change.
    options.argv = {(system_dir() / "cmd.exe").string()};
    // /d: no AutoRun commands; /v:off: "!name!" stays text; with /s cmd runs the text between the first
    // and the last quote of its command as it stands.
    options.command_line = "/d /v:off /s /c \"" + line + "\"";
    return options;
}

} // namespace tw::platform
