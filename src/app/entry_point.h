// Turns a start of the executable into a running launcher or one of its worker processes.
#pragma once

#include <string>
#include <vector>

namespace tw::app {

// The whole start: worker check, logging, start message, old copy removal, guard and app loop, and
// the last line of defence. Returns the process's exit status.
int run_entry_point(int argc, char** argv);

// "['a', 'b']": the argument vector as written in the start message.
std::string render_args(const std::vector<std::string>& args);

} // namespace tw::app
