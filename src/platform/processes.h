// Other processes of the machine, by process id: whether one exists, what it is, its children, and
// ending them. Any process may end between two calls; a call about a process that is gone throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

using ProcessId = std::int64_t;

// False for an id that names no process (zero and negative ids included). A zombie still exists.
bool process_exists(ProcessId pid);

// The executable's file name with its extension ("Tarnwick Launcher.exe"). Linux: from the executable
// link, or the first argument where the link is unreadable; never the kernel's short task name.
// Throws tw::OsError when the process is gone.
std::string process_name(ProcessId pid);

// "running" for a live process going about its work: on Linux sleeping and waiting for the disk
// count, as an idle GUI process sleeps. Otherwise "stopped", "tracing-stop", "zombie", "dead" or
// "unknown". Windows reports every live process as "running". Throws tw::OsError when it is gone.
std::string process_status(ProcessId pid);

// The process that started this one; 0 when the system no longer knows it. Linux: a parent that has
// ended leaves its children to another process, whose id this then is.
ProcessId parent_process_id();

// Whether the process runs as this process's user (Linux: the owner of /proc/<pid>, against the
// effective user; Windows: the user of its token). False when it is gone or cannot be asked.
bool process_is_own(ProcessId pid);

// The direct children.
std::vector<ProcessId> process_children(ProcessId pid);

// Asks the process to end (SIGTERM; Windows has no polite request and terminates it). False when it
// could not be signalled, a process already gone included.
bool terminate_process(ProcessId pid);
// Ends it outright (SIGKILL; TerminateProcess).
bool kill_process(ProcessId pid);

struct WaitResult
{
    std::vector<ProcessId> gone;
    std::vector<ProcessId> alive;
};

// Called once per process that ends during the wait, with its exit code where the system still
// knows it (a negative signal number for a Linux process ended by a signal).
using OnProcessEnded = std::function<void(ProcessId pid, std::optional<int> exit_code)>;

// Waits until every process of `pids` has ended, at most `timeout` for all of them together. A zombie
// counts as ended: a stopped parent cannot collect it.
WaitResult wait_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds timeout,
                          const OnProcessEnded& on_ended);

} // namespace tw::platform
