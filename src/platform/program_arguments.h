// This program's arguments as the launcher's narrow texts. On Windows the narrow argv of main() holds
// them in the ANSI code page, which loses every character outside it: they come from the wide command
// line instead.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

// argv[0] first; `argc`/`argv` are main()'s (used as they are on Linux).
std::vector<std::string> program_arguments(int argc, char** argv);

} // namespace tw::platform
