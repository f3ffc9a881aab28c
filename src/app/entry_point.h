// Turns a start of the executable into a running launcher or one of its worker processes.
#pragma once

#include "app/worker_dispatch.h"

#include <string>
#include <vector>

namespace tw::app {

// The whole start: worker check, logging, start message, old copy removal, guard and app loop, and
// the last line of defence around all of them. Returns the process's exit status.
int run_entry_point(int argc, char** argv, const WorkerTable& workers = launcher_workers());

// "['a', 'b']": the argument vector as written in the start message.
std::string render_args(const std::vector<std::string>& args);

} // namespace tw::app
