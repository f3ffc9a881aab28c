// The launcher's handle on a started worker process: its id, a line pipe to its standard input and one
// from its standard output.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::game_updater {

class WorkerProcess
{
public:
    // Starts argv[0] with the arguments. The child dies with the launcher (a signal on Linux, a
    // kill-on-close job on Windows) and its standard input sees the end of the file. Throws
    // tw::OsError when it cannot be started.
    explicit WorkerProcess(const std::vector<std::string>& argv);
    // Kills a process still running and collects it.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    int pid() const { return m_pid; }

    // One line to the worker; safe from several threads. False when the input is closed or broken.
    bool write_line(std::string_view line);
    void close_input();

    // Blocks until a whole line arrives; false at the end of the worker's output. One reader only.
    bool read_line(std::string& line);

    // Asks the process to end (SIGTERM; on Windows it is terminated); nothing once it has been collected.
    void terminate();
    // True until the process has ended; does not collect it.
    bool is_alive();
    // Blocks until the process has ended and collects it.
    void wait_exit();

private:
    int m_pid = -1;
#ifdef _WIN32
    void* m_process = nullptr; // HANDLE of the worker
    void* m_job = nullptr;     // kill-on-close job that holds it
    void* m_input = nullptr;   // write end of its standard input
    void* m_output = nullptr;  // read end of its standard output
#else
    int m_input = -1;
    int m_output = -1;
#endif
    std::mutex m_input_mutex;
    std::mutex m_state_mutex; // a collected id may be reused: signals go out only under this lock
    bool m_collected = false;
    std::string m_buffer;
};

} // namespace tw::game_updater
