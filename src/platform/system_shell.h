// Running a program through the system's command shell without letting its arguments become shell
// syntax: a path with blanks, quotes, "$", ";", "&" or "%" reaches the program as one argument,
// unchanged.
#pragma once

#include "platform/child_process.h"

#include <string>
#include <vector>

namespace tw::platform {

// Child options (argv, and on Windows the command line) that make the system shell (Linux "/bin/sh",
// Windows "cmd.exe" from the system folder) run `program` with `args`; the caller adds the working
// folder and lifetime. On Windows throws std::invalid_argument for a program or argument that cmd
// cannot be given safely: one holding a double quote or a line break, or ending with a backslash.
ChildOptions shell_command(const std::string& program, const std::vector<std::string>& args);

} // namespace tw::platform
