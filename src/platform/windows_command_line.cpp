// Argument quoting for Windows command lines; plain string work, built on every platform for its tests.
#include "platform/windows_command_line.h"

#include <stdexcept>

namespace tw::platform {
namespace {

template <class Char> void append_argument(std::basic_string<Char>& out, const std::basic_string<Char>& arg)
{
    static constexpr Char specials[] = {' ', '\t', '\n', '\v', '"', 0};
    if (!arg.empty() && arg.find_first_of(specials) == std::basic_string<Char>::npos) {
        out += arg;
        return;
    }
    out += Char('"');
    std::size_t backslashes = 0;
    for (const Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one must be doubled.
        out.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        out += c;
    }
    // Doubled so the closing quote stays a quote.
    out.append(backslashes * 2, Char('\\'));
    out += Char('"');
}

template <class Char> std::basic_string<Char> command_line(const std::vector<std::basic_string<Char>>& argv)
{
    if (argv.empty())
        throw std::invalid_argument("an argument vector needs the program");
    if (argv[0].find(Char('"')) != std::basic_string<Char>::npos)
        throw std::invalid_argument("a program path cannot hold a quote");
    std::basic_string<Char> out(1, Char('"'));
    out += argv[0];
    out += Char('"');
    for (std::size_t i = 1; i < argv.size(); ++i) {
        out += Char(' ');
        append_argument(out, argv[i]);
    }
    return out;
}

} // namespace

std::wstring windows_command_line(const std::vector<std::wstring>& argv)
{
    return command_line(argv);
}

std::string windows_command_line(const std::vector<std::string>& argv)
{
    return command_line(argv);
}

} // namespace tw::platform
