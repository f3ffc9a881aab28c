// GameUpdater: owner of the update worker process, its two queues and the values it reports.
#pragma once

#include "core/game_updater/exc_queue.h"
#include "core/game_updater/update_list.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tw::platform {
class ChildProcess;
}

namespace tw::game_updater {

class GameUpdater
{
public:
    // `executable` is started with the worker key; `root` is the game's root folder the worker serves
    // (empty: the executable's own folder). One instance per process: a second is a programming error.
    explicit GameUpdater(std::filesystem::path executable = {}, std::filesystem::path root = {});
    // Ends a worker still running: the worker lives no longer than the launcher.
    ~GameUpdater();
    GameUpdater(const GameUpdater&) = delete;
    GameUpdater& operator=(const GameUpdater&) = delete;

    // Rebuilds the packs and patches to apply from the download list.
    void init_updatelist(const std::vector<std::string>& file_list);
    // Starts the worker with new queues and reset values. Throws std::runtime_error when it is already
    // running or the list is empty, tw::OsError when the process cannot be started.
    void start();
    // Queues an archive's base name for the worker; safe from several threads.
    void send_path(const std::string& path);
    bool is_running() const { return m_running_flag.load(); }
    // Asks the worker to end after the record or block it is at, without waiting.
    void request_stop();
    // Ends the worker: asks it to stop, waits up to `stop_wait` for it to end, then kills it. A kill
    // costs no more than the patch being written, which the next run finishes from its journal. The
    // running flag falls only when the end is confirmed.
    void force_stop(std::chrono::milliseconds stop_wait = STOP_WAIT);

    // Long enough for the worker to finish writing one record of a patch (its undo copy and its piece,
    // both put on the disk), short enough for a close to end promptly.
    static constexpr std::chrono::milliseconds STOP_WAIT{1500};

    bool complete_flag() const { return m_complete_flag.load(); }
    float complete_progress() const { return m_complete_progress.load(); }
    bool access_error_flag() const { return m_access_error_flag.load(); }
    // The system's error number behind the access error (EACCES when the worker gave none).
    int os_error_number() const { return m_os_error_number.load(); }
    ExcQueue& exc_queue() { return m_exc_queue; }

    // Signs of life: counts every report of new work (bytes moved within an item, an item done). A
    // worker that is running while this stays still for long is hung, not busy.
    std::uint64_t activity_count() const { return m_activity_count.load(); }
    // Waits up to `timeout` for a sign of life of the worker (progress, bytes moved) or its end, so a
    // waiting caller learns of either at once instead of at its next poll.
    void wait_for_change(std::chrono::milliseconds timeout);
    std::chrono::steady_clock::time_point last_activity() const;
    // Bytes read and written within the item being applied, as last reported.
    std::uint64_t item_bytes() const { return m_item_bytes.load(); }

    const std::optional<std::set<std::string>>& packs() const { return m_packs; }
    const std::map<std::string, std::vector<std::string>>& patches() const { return m_patches; }

private:
    void read_worker(std::shared_ptr<platform::ChildProcess> process);
    void touch();
    void finish_reader(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);

    std::filesystem::path m_executable;
    std::filesystem::path m_root;
    std::optional<std::set<std::string>> m_packs;
    std::map<std::string, std::vector<std::string>> m_patches;

    std::atomic<bool> m_running_flag{false};
    std::atomic<bool> m_complete_flag{false};
    std::atomic<float> m_complete_progress{0.0f};
    std::atomic<bool> m_access_error_flag{false};
    std::atomic<int> m_os_error_number{EACCES};
    ExcQueue m_exc_queue;
    std::atomic<std::uint64_t> m_activity_count{0};
    std::atomic<std::int64_t> m_last_activity{0};
    std::atomic<std::uint64_t> m_item_bytes{0};

    mutable std::mutex m_mutex; // the process handle and the reader thread
    std::shared_ptr<platform::ChildProcess> m_process;
    std::thread m_reader;
    bool m_reader_done = true;
    std::condition_variable m_reader_finished;
    std::mutex m_change_mutex;
    std::condition_variable m_changed;
};

} // namespace tw::game_updater
