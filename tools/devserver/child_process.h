// Child processes of the dev server: short commands it waits for, and long-lived helpers it stops.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw::devserver {

// Runs argv (argv[0] a path, no shell) in `working_dir` and returns its exit status (-1 when it was
// killed or could not start). Its standard output and error go to `output_file` when one is given.
int run_command(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                const std::filesystem::path& output_file = {});

// A helper process that is stopped with `stop_signal` (then SIGKILL after 5 s) when this object ends.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                 int stop_signal);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void stop();

private:
    int m_pid = -1;
    int m_stop_signal;
};

} // namespace tw::devserver
