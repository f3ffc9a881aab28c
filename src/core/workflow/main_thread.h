// MainThread: the launcher's state machine. Polls for a requested state, tells the window about each
// turn and runs the state's action on its own thread.
#pragma once

#include "core/config/config.h"
#include "core/downloads/update_space.h"
#include "core/locale/states.h"
#include "core/url_manager/atomic_text.h"
#include "core/workflow/workflow_progress.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::download_manager {
class DownloadManager;
}
namespace tw::game_updater {
class GameUpdater;
}

namespace tw::threads {

using locale::STATE;

// The workflow's pauses and limits; the defaults are the product's.
struct MainThreadTimings
{
    std::chrono::milliseconds poll{1000};
    std::chrono::milliseconds server_patch{config::CONST::CHECK_SERVER_PATCH_TIMEOUT * 1000};
    // Downloads done, worker still running: one wait of this length per progress repeat.
    std::chrono::milliseconds worker_wait{2000};
    // The worker fails when more waits than this passed in a row without a sign of life from it.
    int worker_silent_waits = 60;
    std::chrono::milliseconds exc_filename_wait{1000};
};

struct MainThreadServices
{
    download_manager::DownloadManager& downloads;
    game_updater::GameUpdater& updater;
    // After the swap, start the new launcher (the window's launcher); a headless run starts nothing.
    bool start_new_launcher = true;
};

class MainThread final : public QThread
{
    Q_OBJECT

public:
    explicit MainThread(MainThreadServices services, MainThreadTimings timings = {},
                        QObject* parent = nullptr);
    ~MainThread() override;

    // Requests a state from any thread. A pause request pauses the transfer before it returns.
    void set_state(std::optional<STATE> new_state);
    // The state whose action has run or is running; no value before the first turn.
    std::optional<STATE> get_state() const;
    // Ends the workflow in `state`: requested, taken as the last state, and announced.
    void set_last_state(STATE state);

    // What the update the last verification planned will download and need on the disk; no value
    // before one was planned.
    std::optional<download_manager::UpdateSpace> update_space() const;
    // Whether the workflow ended in the file access state because the disk lacked that room.
    bool refused_for_space() const { return m_refused_for_space; }

    // Cleared by the window to stop the loop after the turn in progress.
    // True from construction, not from the loop's start: a stop asked between start() and the first turn
    // (a close during the program's own start) must hold, not be overwritten when the loop begins.
    std::atomic<bool> running{true};
    // Ends the loop's wait at once: call after clearing `running` from another thread.
    void wake();

signals:
    void change_signal(tw::locale::STATE state, QString exc_filename);
    void show_signal(tw::locale::STATE state, tw::threads::MainProgress progress_1,
                     tw::threads::WorkerProgress progress_2);

protected:
    void run() override;

private:
    void run_action(STATE state);
    void check_server_access();
    void check_server_patch();
    void verify_launcher_version();
    void download_launcher();
    void update_launcher();
    void verify_game_version(bool is_force);
    // Throws tw::OsError (ENOSPC) when the disk lacks the room the planned update needs.
    void check_update_space();
    void update_game();
    void wait_for_game_updater();

    void show(STATE state, MainProgress progress_1 = {}, WorkerProgress progress_2 = std::nullopt);

    MainThreadServices m_services;
    MainThreadTimings m_timings;
    std::atomic<int> m_state{static_cast<int>(STATE::UNDEFINED)};
    std::atomic<int> m_last_state{NO_STATE};
    url_manager::AtomicText m_exc_filename;

    static constexpr int NO_STATE = -1;

    mutable std::mutex m_space_mutex;
    std::optional<download_manager::UpdateSpace> m_update_space; // under m_space_mutex
    std::atomic<bool> m_refused_for_space{false};
    // The list of an update whose downloads and worker completed; its archives go once it verifies.
    std::vector<std::string> m_applied_list;

    std::uint64_t wake_count();
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_wakes = 0; // under m_wake_mutex
    // Set as the thread ends (finished()); the destructor reads it after wait() (see there).
    void mark_run_ended();
    std::atomic<bool> m_run_ended{false};
};

// Makes the notification payloads known to queued connections; call before connecting.
void register_meta_types();

} // namespace tw::threads
