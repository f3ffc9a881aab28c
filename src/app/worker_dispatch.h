// Recognises a start of the executable as one of the launcher's worker processes and runs it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::app {

// A worker's job: its own arguments (after the worker name) in, the process's exit status out.
using WorkerMain = std::function<int(const std::vector<std::string>& args)>;

// Worker name -> job.
using WorkerTable = std::map<std::string, WorkerMain>;

// The launcher's own workers: the update worker and the torrent-file fetcher.
const WorkerTable& launcher_workers();

// When args[1] is the worker key, runs the named worker of `workers` and gives its exit status;
// otherwise no value. An unknown worker name ends with status 2 and a line on standard error.
std::optional<int> run_worker_if_requested(const std::vector<std::string>& args,
                                           const WorkerTable& workers = launcher_workers());

} // namespace tw::app
