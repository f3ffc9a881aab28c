// A run of `tarnwick-cli update` that the test watches while it runs: its output as it grows, its
// processes, a kill at a chosen moment, and an end within a bound.
#pragma once

#include "support/scratch_dir.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::test {

class CliRun
{
public:
    // Starts argv[0] with `env` added to the environment; standard output and error go to `output`.
    CliRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           std::filesystem::path output);
    ~CliRun();
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    pid_t pid() const { return m_pid; }
    std::string output() const { return read_file(m_output); }
    // The exit status once the process has ended (-1 for a signal), or nothing while it runs.
    std::optional<int> poll();
    // Polls until the run ends or `bound` passes; nothing when it is still running then.
    std::optional<int> wait(std::chrono::seconds bound);
    // Polls every few milliseconds until `ready` holds (true) or the run ends or `bound` passes (false).
    bool wait_until(const std::function<bool()>& ready, std::chrono::seconds bound);
    // SIGKILL to the process alone, then reaps it.
    void kill9();
    // Its peak resident memory in KiB, once it has ended on its own (0 before, or when killed).
    std::uint64_t peak_kib() const { return m_peak_kib; }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::uint64_t m_peak_kib = 0;
    std::filesystem::path m_output;
};

// The processes whose parent is `pid`, found through /proc.
std::set<pid_t> child_processes(pid_t pid);
// `pid` and all processes below it.
std::set<pid_t> process_tree(pid_t pid);
// The arguments of a process ("" once it is gone).
std::string process_cmdline(pid_t pid);
bool process_alive(pid_t pid);
// The processes whose arguments contain `text`.
std::set<pid_t> processes_mentioning(const std::string& text);

} // namespace tw::test
