// Child processes of the launcher, one abstraction for every start: an argument vector (never a
// shell), optional pipes to the child's standard input and from its standard output, exactly those
// pipes inherited, and one of two lifetimes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class ChildLifetime
{
    // Ends with this process however it ends: killed outright (Linux: a parent-death signal; Windows:
    // a kill-on-close job). On Linux the signal fires when the *starting thread* ends, so start such
    // children from a thread that lives as long as they do.
    bound,
    // As `bound`, but on Linux the child gets SIGHUP, which it may catch to stop cleanly.
    bound_hangup,
    // Outlives this process: the restart, the game, the browser. On Linux it leads a session of its
    // own, so a signal to our process group does not reach it. Reaped in the background here.
    detached,
};

struct ChildOptions
{
    std::vector<std::string> argv; // UTF-8; argv[0]: the program's path
    ChildLifetime lifetime = ChildLifetime::bound;
    bool pipe_input = false;           // else the child reads this process's standard input
    bool pipe_output = false;          // else it writes to this process's standard output (or `output_file`)
    std::filesystem::path output_file; // standard output and error appended to it (without pipe_output)
    std::filesystem::path working_dir; // empty: this process's
    bool quiet = false; // standard streams from and to the null device (without pipes or a file)
    // Windows: the command line as given instead of one built from argv[1..], for a program that
    // parses its own (cmd.exe). argv[0] still names the program. Ignored elsewhere.
    std::string command_line;
};

class ChildProcess
{
public:
    // Starts the child. Throws tw::OsError (its error number, the program as the file name) when it
    // cannot be started, including a program that is missing or not executable.
    explicit ChildProcess(const ChildOptions& options);
    // A bound child still running is killed and collected; a detached one is let go.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    long pid() const;

    // Writes to the piped standard input; safe from several threads. False once the child no longer
    // reads or the input is closed.
    bool write(std::string_view text);
    bool write_line(std::string_view line);
    void close_input();

    // The next line of the piped standard output without its line break (a last line without one
    // included); false at the end of the output. One reader only.
    bool read_line(std::string& line);

    // Asks the child to end (SIGTERM; Windows has no polite request and terminates it).
    void terminate();
    void kill();
    // True until the child has ended; does not collect it.
    bool is_alive();
    // Waits for the end and collects the child: its exit code, or -1 when a signal ended it.
    int wait();
    // As wait(), but gives up after `timeout`: no value while it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The program `name` as the search path finds it; empty when it is nowhere.
std::filesystem::path find_program(const std::string& name);

// A tool of the system by name, never from the launcher's own folder: on Windows only the system
// folder (GetSystemDirectoryW; the search order would look in the application folder first, where
// the game folder pack writes); on Linux the absolute folders of the search path (a relative entry
// names the working folder). Empty when it is not there.
std::filesystem::path find_system_program(const std::string& name);

// Runs argv to its end with the options' streams and returns its exit code (-1 after a signal).
// Throws tw::OsError when it cannot be started.
int run_child(const ChildOptions& options);

} // namespace tw::platform
