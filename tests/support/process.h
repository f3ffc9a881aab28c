// Runs a real child process and collects its exit status and output.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

struct ProcessResult
{
    int exit_status = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
};

struct ProcessOptions
{
    std::filesystem::path working_dir;      // empty: the test's own
    std::map<std::string, std::string> env; // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;     // removed from the environment
    std::string input;                      // written to standard input, which is then closed
    // Asked every 100 ms while the child runs; once true the child gets SIGTERM (a launcher with a
    // window runs until it is told to end).
    std::function<bool()> terminate_when;
};

// argv[0] is the program path; it is run directly, never through a shell.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

} // namespace tw::test
