// The update worker's host on Linux: poll on the standard input and a self-pipe woken by SIGHUP (the
// parent-death signal) and SIGTERM (a polite stop), getppid for the parent check, /proc/self/io for
// the bytes moved.
#include "platform/worker_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tw::platform {
namespace {

int g_wake_write = -1;
volatile std::sig_atomic_t g_stop_signalled = 0;

extern "C" void on_wake_signal(int number)
{
    const int saved = errno;
    if (number == SIGTERM)
        g_stop_signalled = 1;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_wake_write, &byte, 1);
    errno = saved;
}

class LinuxWorkerHost final : public WorkerHost
{
public:
    explicit LinuxWorkerHost(long parent_pid) : m_parent_pid(parent_pid)
    {
        m_channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_IGN);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_wake_read = wake[0];
            g_wake_write = wake[1];
            struct sigaction action
            {};
            action.sa_handler = on_wake_signal;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGHUP, &action, nullptr);
            // Without this a close would end the worker in the middle of a record it is writing.
            ::sigaction(SIGTERM, &action, nullptr);
        }
    }

    Wait wait_line(std::string& line, std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool polled = false;
        for (;;) {
            if (take_line(line))
                return Wait::name;
            if (stop_signalled() || (polled && std::chrono::steady_clock::now() >= deadline))
                return Wait::timeout;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Polled at least once, so a time-out of 0 still takes the lines that have arrived.
            polled = true;
            pollfd fds[2] = {{m_input_open ? STDIN_FILENO : -1, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready < 0 && errno != EINTR)
                return Wait::timeout;
            if (ready <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                char drain[16];
                while (::read(m_wake_read, drain, sizeof(drain)) > 0) {
                }
                if (!parent_alive())
                    return Wait::timeout;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
                if (n > 0)
                    m_buffer.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    m_input_open = false; // no name can come any more; the time-outs go on
            }
        }
    }

    void send(std::string_view line) override
    {
        std::string data(line);
        data += '\n';
        std::lock_guard lock(m_send_mutex);
        std::size_t sent = 0;
        while (m_channel >= 0 && sent < data.size()) {
            const ssize_t n = ::write(m_channel, data.data() + sent, data.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        m_own_bytes += data.size();
    }

    bool parent_alive() override
    {
        // The launcher is the direct parent: once it is gone the worker has been handed to another
        // process, and an id that is reused meanwhile cannot fool this test.
        return ::getppid() == m_parent_pid;
    }

    bool stop_signalled() override { return g_stop_signalled != 0; }

    std::uint64_t io_bytes() override
    {
        std::ifstream file("/proc/self/io");
        std::stringstream text;
        text << file.rdbuf();
        const std::string content = text.str();
        std::istringstream fields(content);
        std::string key;
        std::uint64_t value = 0, total = 0;
        while (fields >> key >> value) {
            if (key == "rchar:" || key == "wchar:")
                total += value;
        }
        // Reading this file and writing the channel count too; they are not the item's work.
        const std::uint64_t own = m_own_bytes.fetch_add(content.size());
        return total > own ? total - own : 0;
    }

private:
    bool take_line(std::string& line)
    {
        const auto end = m_buffer.find('\n');
        if (end == std::string::npos)
            return false;
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return true;
    }

    long m_parent_pid;
    int m_channel = -1;
    int m_wake_read = -1;
    bool m_input_open = true;
    std::string m_buffer;
    std::mutex m_send_mutex;
    std::atomic<std::uint64_t> m_own_bytes{0};
};

} // namespace

std::unique_ptr<WorkerHost> open_worker_host(long parent_pid)
{
    return std::make_unique<LinuxWorkerHost>(parent_pid);
}

} // namespace tw::platform
