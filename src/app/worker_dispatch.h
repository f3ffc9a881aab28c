// Recognises a start of the executable as one of the launcher's worker processes and runs it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::app {

// A worker's job: its own arguments (after the worker name) in, the process's exit status out.
using WorkerMain = std::function<int(const std::vector<std::string>& args)>;

// When args[1] is the worker key, runs the named worker and gives its exit status; otherwise no
// value. An unknown worker name ends with status 2 and a line on standard error.
std::optional<int> run_worker_if_requested(const std::vector<std::string>& args);

} // namespace tw::app
