// The update worker's host on Windows: a thread reading the standard input, a thread waiting on the
// launcher's process handle, GetProcessIoCounters for the bytes moved.
#include "core/game_updater/worker_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tw::game_updater {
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

        m_input = GetStdHandle(STD_INPUT_HANDLE);
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_parent = open_parent(parent_pid);
        if (!m_parent)
            m_parent_gone = true;
        m_reader = std::thread([this] { read_input(); });
        if (m_parent && m_stop)
            m_watcher = std::thread([this] { watch_parent(); });
    }

    ~WinWorkerHost() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        if (m_stop)
            SetEvent(m_stop);
        if (m_watcher.joinable())
            m_watcher.join();
        // The reader may sit in ReadFile on a pipe nobody writes to: cancel that read until it ends.
        if (m_reader.joinable()) {
            const HANDLE thread = static_cast<HANDLE>(m_reader.native_handle());
            while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT)
                CancelSynchronousIo(thread);
            m_reader.join();
        }
        if (m_parent)
            CloseHandle(m_parent);
        if (m_stop)
            CloseHandle(m_stop);
        if (m_channel)
            CloseHandle(m_channel);
    }

    Wait wait_line(std::string& line, std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(m_mutex);
        // A closed input does not end the wait early: the time-out still counts, as on Linux.
        m_changed.wait_for(lock, timeout, [this] { return has_line() || m_parent_gone; });
        const auto end = m_buffer.find('\n');
        if (end == std::string::npos)
            return Wait::timeout;
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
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
        m_own_bytes += data.size();
    }

    bool parent_alive() override
    {
        if (!m_parent)
            return false;
        return WaitForSingleObject(m_parent, 0) == WAIT_TIMEOUT;
    }

    std::uint64_t io_bytes() override
    {
        IO_COUNTERS counters{};
        if (!GetProcessIoCounters(GetCurrentProcess(), &counters))
            return 0;
        const std::uint64_t total = counters.ReadTransferCount + counters.WriteTransferCount;
        // The channel's lines and the names read from the input are not the item's work.
        const std::uint64_t own = m_own_bytes.load();
        return total > own ? total - own : 0;
    }

private:
    bool has_line() const { return m_buffer.find('\n') != std::string::npos; }

    void read_input()
    {
        for (;;) {
            char chunk[4096];
            DWORD n = 0;
            const BOOL ok = m_input && m_input != INVALID_HANDLE_VALUE &&
                            ReadFile(m_input, chunk, sizeof(chunk), &n, nullptr);
            std::lock_guard lock(m_mutex);
            if (!ok || n == 0 || m_stopping)
                return; // no name can come any more; the time-outs go on
            m_own_bytes += n;
            m_buffer.append(chunk, n);
            m_changed.notify_all();
        }
    }

    void watch_parent()
    {
        const HANDLE events[2] = {m_parent, m_stop};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            std::lock_guard lock(m_mutex);
            m_parent_gone = true;
            m_changed.notify_all();
        }
    }

    HANDLE m_channel = nullptr;
    HANDLE m_input = nullptr;
    HANDLE m_parent = nullptr;
    HANDLE m_stop = nullptr;
    std::thread m_reader;
    std::thread m_watcher;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_buffer;
    bool m_parent_gone = false;
    bool m_stopping = false;
    std::mutex m_send_mutex;
    std::atomic<std::uint64_t> m_own_bytes{0};
};

} // namespace

std::unique_ptr<WorkerHost> open_worker_host(long parent_pid)
{
    return std::make_unique<WinWorkerHost>(parent_pid);
}

} // namespace tw::game_updater
