// The update worker's side of its process: the channel to the launcher, the watch on the launcher's
// life and the count of bytes this process has moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw::platform {

class WorkerHost
{
public:
    enum class Wait
    {
        name,    // a name arrived
        timeout, // nothing within the time, the input closed, or the launcher died meanwhile
    };

    virtual ~WorkerHost() = default;

    // Waits up to `timeout` for the next line of the standard input; a time-out of 0 takes what has
    // arrived so far without waiting. A stop signal ends the wait early.
    virtual Wait wait_line(std::string& line, std::chrono::milliseconds timeout) = 0;
    // One line to the launcher; safe from several threads; a launcher that is gone is not an error.
    virtual void send(std::string_view line) = 0;
    // False once the process that started the worker is gone.
    virtual bool parent_alive() = 0;
    // True once the system has asked this process to end politely (SIGTERM on Linux; Windows has no
    // such request, the launcher asks over the standard input there).
    virtual bool stop_signalled() = 0;
    // Bytes read and written by this process so far, apart from the host's own traffic; 0 where the
    // system does not tell.
    virtual std::uint64_t io_bytes() = 0;
};

// Takes over the standard streams: the real standard output becomes the channel and the standard
// output seen by the rest of the program (the debug echo of the log) goes to standard error.
std::unique_ptr<WorkerHost> open_worker_host(long parent_pid);

} // namespace tw::platform
