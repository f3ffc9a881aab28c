// The command line of a Windows process built from an argument vector, so that the C runtime's
// parser (and CommandLineToArgvW) gives the child exactly these arguments back.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

// argv[0] is the program: quoted whole, since the parser takes it up to the next quote with no
// backslash rules; it must not contain '"'. Each further argument follows the backslash-and-quote
// rules. Throws std::invalid_argument for an empty vector or a quote in the program.
// The wide form is what CreateProcessW takes: quoting wide text is safe in every code page, where a
// narrow multi-byte text may hold a backslash byte inside a character.
std::wstring windows_command_line(const std::vector<std::wstring>& argv);
std::string windows_command_line(const std::vector<std::string>& argv);

} // namespace tw::platform
