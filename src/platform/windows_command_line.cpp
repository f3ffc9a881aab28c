// Argument quoting for Windows command lines; plain string work, built on every platform for its tests.
#include "platform/windows_command_line.h"

#include <stdexcept>

namespace tw::platform {
namespace {

void append_argument(std::string& out, const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one must be doubled.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubled so the closing quote stays a quote.
    out.append(backslashes * 2, '\\');
    out += '"';
}

} // namespace

std::string windows_command_line(const std::vector<std::string>& argv)
{
    if (argv.empty())
        throw std::invalid_argument("an argument vector needs the program");
    if (argv[0].find('"') != std::string::npos)
        throw std::invalid_argument("a program path cannot hold '\"'");
    std::string out = "\"" + argv[0] + "\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        out += ' ';
        append_argument(out, argv[i]);
    }
    return out;
}

} // namespace tw::platform
