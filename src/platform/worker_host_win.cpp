// The update worker's host on Windows: a thread reading the standard input, a thread waiting on the
// launcher's process handle, GetProcessIoCounters for the bytes moved.
#include "platform/worker_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tw::platform {
namespace {

std::uint64_t to_ticks(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The launcher's handle, or null when it is gone. A process id may be reused once its process has
// ended: a process created after this one cannot be the launcher that started it.
HANDLE open_parent(long parent_pid)
{
    HANDLE parent =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(parent_pid));
    if (!parent)
        return nullptr;
    FILETIME parent_created{}, own_created{}, unused1{}, unused2{}, unused3{};
    if (!GetProcessTimes(parent, &parent_created, &unused1, &unused2, &unused3) ||
        !GetProcessTimes(GetCurrentProcess(), &own_created, &unused1, &unused2, &unused3) ||
        to_ticks(parent_created) > to_ticks(own_created) || WaitForSingleObject(parent, 0) != WAIT_TIMEOUT) {
        CloseHandle(parent);
        return nullptr;
    }
    return parent;
}

// What the input reader shares with the host. The reader is left to end with the process: a read
// on an anonymous pipe cannot be woken portably, and the shared state outlives the host for it.
struct InputState
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string buffer;
    bool parent_gone = false;
    std::atomic<std::uint64_t> own_bytes{0};
};

void read_input(HANDLE input, std::shared_ptr<InputState> state)
{
    for (;;) {
        char chunk[4096];
        DWORD n = 0;
        if (!input || input == INVALID_HANDLE_VALUE || !ReadFile(input, chunk, sizeof(chunk), &n, nullptr) ||
            n == 0)
            return; // no name can come any more; the time-outs go on
        state->own_bytes += n;
        std::lock_guard lock(state->mutex);
        state->buffer.append(chunk, n);
        state->changed.notify_all();
    }
}

class WinWorkerHost final : public WorkerHost
{
public:
    explicit WinWorkerHost(long parent_pid)
    {
        // The real standard output becomes the channel; what the rest of the program prints (the
        // debug echo of the log) goes to the standard error, or nowhere when there is none.
        DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &m_channel,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
        std::fflush(stdout);
        if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
            const int nul = _open("NUL", _O_WRONLY);
            if (nul >= 0) {
                _dup2(nul, _fileno(stdout));
                _close(nul);
            }
        }
        SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));

        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_parent = open_parent(parent_pid);
        if (!m_parent)
            m_state->parent_gone = true;
        std::thread(read_input, GetStdHandle(STD_INPUT_HANDLE), m_state).detach();
        if (m_parent && m_stop)
            m_watcher = std::thread([this] { watch_parent(); });
    }

    ~WinWorkerHost() override
    {
        if (m_stop)
            SetEvent(m_stop);
        if (m_watcher.joinable())
            m_watcher.join();
        if (m_parent)
            CloseHandle(m_parent);
        if (m_stop)
            CloseHandle(m_stop);
        if (m_channel)
            CloseHandle(m_channel);
    }

    Wait wait_line(std::string& line, std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(m_state->mutex);
        // A closed input does not end the wait early: the time-out still counts, as on Linux.
        m_state->changed.wait_for(lock, timeout, [this] {
            return m_state->buffer.find('\n') != std::string::npos || m_state->parent_gone;
        });
        const auto end = m_state->buffer.find('\n');
        if (end == std::string::npos)
            return Wait::timeout;
        line = m_state->buffer.substr(0, end);
        m_state->buffer.erase(0, end + 1);
        return Wait::name;
    }

    void send(std::string_view line) override
    {
        std::string data(line);
        data += '\n';
        std::lock_guard lock(m_send_mutex);
        std::size_t sent = 0;
        while (m_channel && sent < data.size()) {
            DWORD written = 0;
            if (!WriteFile(m_channel, data.data() + sent, static_cast<DWORD>(data.size() - sent), &written,
                           nullptr) ||
                written == 0)
                break; // the launcher is gone
            sent += written;
        }
        m_state->own_bytes += data.size();
    }

    bool parent_alive() override
    {
        if (!m_parent)
            return false;
        return WaitForSingleObject(m_parent, 0) == WAIT_TIMEOUT;
    }

    // TerminateProcess cannot be caught: the launcher's polite stop comes over the standard input.
    bool stop_signalled() override { return false; }

    std::uint64_t io_bytes() override
    {
        IO_COUNTERS counters{};
        if (!GetProcessIoCounters(GetCurrentProcess(), &counters))
            return 0;
        const std::uint64_t total = counters.ReadTransferCount + counters.WriteTransferCount;
        // The channel's lines and the names read from the input are not the item's work.
        const std::uint64_t own = m_state->own_bytes.load();
        return total > own ? total - own : 0;
    }

private:
    void watch_parent()
    {
        const HANDLE events[2] = {m_parent, m_stop};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            std::lock_guard lock(m_state->mutex);
            m_state->parent_gone = true;
            m_state->changed.notify_all();
        }
    }

    std::shared_ptr<InputState> m_state = std::make_shared<InputState>();
    HANDLE m_channel = nullptr;
    HANDLE m_parent = nullptr;
    HANDLE m_stop = nullptr;
    std::thread m_watcher;
    std::mutex m_send_mutex;
};

} // namespace

std::unique_ptr<WorkerHost> open_worker_host(long parent_pid)
{
    return std::make_unique<WinWorkerHost>(parent_pid);
}

} // namespace tw::platform
