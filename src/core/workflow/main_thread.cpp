#include "core/workflow/main_thread.h"

#include "base/errors.h"
#include "core/downloads/download_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/startup/update_launcher_utils.h"
#include "core/verification/verification.h"
#include "core/web/error_report.h"
#include "core/web/external_ip.h"
#include "core/web/launcher_download.h"
#include "core/web/server_files.h"
#include "core/workflow/workflow_log.h"
#include "platform/system_errors.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tw::threads {
namespace {

using detail::log;

const char* render(bool value)
{
    return value ? "True" : "False";
}

const char* render(std::optional<bool> value)
{
    return value ? render(*value) : "None";
}

// The verification hands its outcome to the download facade.
class DownloadsSink final : public main_utils::DownloadListSink
{
public:
    explicit DownloadsSink(download_manager::DownloadManager& downloads) : m_downloads(downloads) {}

    void init_download_list(const std::vector<std::string>& file_list) override
    {
        m_downloads.init_download_list(file_list);
    }

    void set_game_version(const common::RecordValue& version, double timestamp) override
    {
        std::string text;
        if (const auto* number = version.get_if<std::int64_t>())
            text = std::to_string(*number);
        else if (const auto* value = version.get_if<std::string>())
            text = *value;
        m_downloads.set_game_version(text, static_cast<std::int64_t>(timestamp));
    }

private:
    download_manager::DownloadManager& m_downloads;
};

// The denied file of an operating-system failure, when the system refused access.
std::string denied_filename(bool access_denied, const std::string& filename)
{
    return access_denied ? filename : std::string();
}

} // namespace

void register_meta_types()
{
    qRegisterMetaType<tw::locale::STATE>("tw::locale::STATE");
    qRegisterMetaType<tw::threads::MainProgress>("tw::threads::MainProgress");
    qRegisterMetaType<tw::threads::WorkerProgress>("tw::threads::WorkerProgress");
}

MainThread::MainThread(MainThreadServices services, MainThreadTimings timings, QObject* parent)
    : QThread(parent), m_services(services), m_timings(timings)
{
    register_meta_types();
}

MainThread::~MainThread()
{
    running = false;
    wake();
    wait();
    // What the thread did is over: QThread::wait() ordered it before this point through Qt's own lock
    // (a futex, which ThreadSanitizer cannot see); this acquire pairs with mark_run_ended()'s release.
    (void)m_run_ended.load(std::memory_order_acquire);
}

void MainThread::mark_run_ended()
{
    m_run_ended.store(true, std::memory_order_release);
}

void MainThread::wake()
{
    {
        std::lock_guard lock(m_wake_mutex);
        ++m_wakes;
    }
    m_wake.notify_all();
}

std::uint64_t MainThread::wake_count()
{
    std::lock_guard lock(m_wake_mutex);
    return m_wakes;
}

void MainThread::set_state(std::optional<STATE> new_state)
{
    if (!new_state) {
        log()->critical("Invalid new_state: {}", "None");
        return;
    }
    const auto current = static_cast<STATE>(m_state.load());
    if (*new_state == current) {
        log()->warn("main_thread state is already set: {}, {}", locale::to_str(current),
                    locale::to_str(*new_state));
        return;
    }
    log()->info("set_state: {}", locale::to_str(*new_state));
    m_state = static_cast<int>(*new_state);
    wake();
    if (*new_state == STATE::UPDATE_GAME_ON_PAUSE)
        (void)m_services.downloads.pause_session();
}

std::optional<STATE> MainThread::get_state() const
{
    const int last = m_last_state.load();
    if (last == NO_STATE)
        return std::nullopt;
    return static_cast<STATE>(last);
}

void MainThread::set_last_state(STATE state)
{
    set_state(state);
    const int current = m_state.load();
    m_last_state = current;
    emit change_signal(static_cast<STATE>(current), QString::fromStdString(m_exc_filename.load()));
    show(static_cast<STATE>(current));
}

void MainThread::show(STATE state, MainProgress progress_1, WorkerProgress progress_2)
{
    emit show_signal(state, std::move(progress_1), progress_2);
}

void MainThread::run()
{
    // The release for the destructor's acquire, as the last thing this thread does that ThreadSanitizer
    // sees: finished() is emitted after run() returns, and this connection comes after those made
    // before start(), whose emission reads this object too (a queued one, its meta-object).
    connect(this, &QThread::finished, this, &MainThread::mark_run_ended,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    log()->info("run MainThread");
    set_state(STATE::CHECK_SERVER_ACCESS_BY_KEY);
    try {
        while (running) {
            const std::uint64_t seen = wake_count();
            const int current = m_state.load();
            if (current == m_last_state.load()) {
                // A state request or a stop ends the wait at once; the poll is only the fallback.
                std::unique_lock lock(m_wake_mutex);
                m_wake.wait_for(lock, m_timings.poll, [&] { return m_wakes != seen || !running; });
                continue;
            }
            const auto state = static_cast<STATE>(current);
            m_last_state = current;
            emit change_signal(state, QString::fromStdString(m_exc_filename.load()));
            if (state != STATE::DOWNLOAD_LAUNCHER && state != STATE::UPDATE_GAME)
                show(state);
            run_action(state);
        }
        set_last_state(STATE::UNDEFINED);
        return;
    } catch (const StopRequested&) {
        // A long step gave up at the window's stop: the same end as a stop between two turns.
        log()->info("MainThread stopped during {}", locale::to_str(static_cast<STATE>(m_last_state.load())));
        set_last_state(STATE::UNDEFINED);
        return;
    } catch (const OsError& error) {
        web_utils::send_log("OSError");
        m_exc_filename.store(denied_filename(error.error_number() == EACCES, error.filename()));
    } catch (const std::filesystem::filesystem_error& error) {
        web_utils::send_log("OSError");
        m_exc_filename.store(
            denied_filename(error.code() == std::errc::permission_denied, error.path1().string()));
    } catch (const std::system_error&) {
        web_utils::send_log("OSError");
    } catch (...) {
        web_utils::send_log("Exception");
        set_last_state(STATE::CRITICAL_ERROR);
        return;
    }
    set_last_state(STATE::FILEACCESS_ERROR);
}

void MainThread::run_action(STATE state)
{
    switch (state) {
    case STATE::CHECK_SERVER_ACCESS:
        check_server_access();
        break;
    case STATE::CHECK_SERVER_PATCH:
        check_server_patch();
        break;
    case STATE::VERIFY_LAUNCHER_VERSION:
        verify_launcher_version();
        break;
    case STATE::DOWNLOAD_LAUNCHER:
        download_launcher();
        break;
    case STATE::UPDATE_LAUNCHER:
        update_launcher();
        break;
    case STATE::VERIFY_GAME_VERSION:
        verify_game_version(false);
        break;
    case STATE::FORCE_VERIFY_GAME_VERSION:
        verify_game_version(true);
        break;
    case STATE::UPDATE_GAME:
        update_game();
        break;
    default: // the window answers these
        break;
    }
}

void MainThread::check_server_access()
{
    log()->info("check_server_access");
    auto status = web_utils::get_server_access_status();
    if (status.is_ssl_failure()) {
        set_state(STATE::FAILED_VERIFY_SSL);
    } else if (status.is_none()) {
        web_utils::send_log("FAILED_SERVER_ACCESS");
        set_state(STATE::FAILED_SERVER_ACCESS);
    } else if (*status == 1) {
        set_state(STATE::CHECK_SERVER_PATCH);
    } else if (*status == 2) {
        set_state(STATE::VERIFY_LAUNCHER_VERSION);
    } else {
        throw std::runtime_error(fmt::format("Invalid server_access_status: {}", *status));
    }
}

void MainThread::check_server_patch()
{
    // A stop ends the pause at once: the loop then ends before the next turn.
    std::unique_lock lock(m_wake_mutex);
    if (m_wake.wait_for(lock, m_timings.server_patch, [this] { return !running; }))
        return;
    lock.unlock();
    set_state(STATE::CHECK_SERVER_ACCESS);
}

void MainThread::verify_launcher_version()
{
    log()->info("verify_launcher_version");
    set_state(web_utils::is_last_launcher_version() ? STATE::VERIFY_GAME_VERSION
                                                    : STATE::ASK_DOWNLOAD_LAUNCHER);
}

void MainThread::download_launcher()
{
    log()->info("download_launcher");
    const bool done = web_utils::is_download_launcher([this](int percent, int downloaded, int total) {
        show(STATE::DOWNLOAD_LAUNCHER, LauncherProgress{percent, downloaded, total});
    });
    if (!done)
        throw std::runtime_error("Failed download_launcher");
    set_state(STATE::UPDATE_LAUNCHER);
}

void MainThread::update_launcher()
{
    log()->info("update_launcher");
    if (!update_launcher_utils::is_updated_launcher(m_services.start_new_launcher))
        throw std::runtime_error("Failed update_launcher");
    set_state(STATE::NEED_SHUTDOWN);
}

void MainThread::verify_game_version(bool is_force)
{
    const STATE state = is_force ? STATE::FORCE_VERIFY_GAME_VERSION : STATE::VERIFY_GAME_VERSION;
    log()->info("verify_game_version. is_force: {}", render(is_force));
    web_utils::check_request_access();
    DownloadsSink sink(m_services.downloads);
    const bool current = main_utils::verify_game_integrity(
        [this, state](double percent) { show(state, percent); }, is_force, sink, [this] { return !running; });
    std::vector<std::string> applied;
    applied.swap(m_applied_list);
    if (current) {
        // The update these archives carried is verified: no later list names them again. A failed
        // verification keeps them, so that the next round reuses what it can.
        if (!applied.empty())
            m_services.downloads.remove_archives(applied);
        set_state(STATE::LOAD_NEWS);
        return;
    }
    check_update_space();
    set_state(STATE::ASK_UPDATE_GAME);
}

void MainThread::check_update_space()
{
    const download_manager::UpdateSpace space = m_services.downloads.update_space();
    {
        std::lock_guard lock(m_space_mutex);
        m_update_space = space;
    }
    if (space.enough())
        return;
    // Refused before a byte of it is written: a full disk found by filling it leaves half an update.
    m_refused_for_space = true;
    const std::string text =
        fmt::format("Not enough disk space for the update: {} MB needed, {} MB free (the disk is full)",
                    space.disk_mb(), space.free_mb());
    log()->error("{}", text);
    throw OsError(ENOSPC, text, "");
}

std::optional<download_manager::UpdateSpace> MainThread::update_space() const
{
    std::lock_guard lock(m_space_mutex);
    return m_update_space;
}

void MainThread::update_game()
{
    auto& downloads = m_services.downloads;
    auto& updater = m_services.updater;
    log()->info("update_game");
    if (!updater.is_running()) {
        const auto session = downloads.init_session();
        if (!session || !*session)
            throw std::runtime_error("Failed init_session");
        updater.init_updatelist(downloads.get_download_list());
        updater.start();
    } else {
        log()->info("game_updater is already running: {}", render(true));
    }

    downloads.download_packs(
        [this, &updater](const download_manager::DownloadProgress& progress) {
            show(STATE::UPDATE_GAME, progress, static_cast<double>(updater.complete_progress()));
        },
        [&updater](const std::string& filename) { updater.send_path(filename); });

    const auto complete_status = downloads.complete_status();
    const bool downloads_complete = complete_status.value_or(false);
    if (downloads_complete) {
        if (!downloads.is_finished_success().value_or(false))
            throw std::runtime_error("download_manager not is_finished_success");
        wait_for_game_updater();
    }

    if (downloads_complete && updater.complete_flag()) {
        // Also when a pause landed in this last round: nothing is left to pause or to resume.
        m_applied_list = downloads.get_download_list();
        m_state = static_cast<int>(STATE::VERIFY_GAME_VERSION);
        return;
    }
    if (!downloads_complete && static_cast<STATE>(m_state.load()) == STATE::UPDATE_GAME_ON_PAUSE)
        return; // the worker keeps applying what it has received
    if (updater.access_error_flag()) {
        const int error_number = updater.os_error_number();
        if (platform::is_disk_full(error_number)) {
            // One rule for a full disk, whether it struck the download or the worker.
            log()->error("Failed update_game. The disk is full: {}", std::strerror(error_number));
            throw OsError(error_number, "Failed update_game. The disk is full");
        }
        const auto filename = updater.exc_queue().get(m_timings.exc_filename_wait);
        if (filename)
            throw OsError(EACCES, "Failed update_game. No access", *filename);
        log()->error("Failed get exc_filename: '{}'", "");
        throw OsError(EACCES, "Failed update_game. No access");
    }
    throw std::runtime_error(fmt::format("Failed update_game. tm_complete_status: {}, gu_complete_flag: {}",
                                         render(complete_status), render(updater.complete_flag())));
}

// The downloads are done; the worker may still be applying the last archives. Only silence counts
// toward the limit: a worker that reports new bytes, a finished item or a higher percent is working.
void MainThread::wait_for_game_updater()
{
    auto& updater = m_services.updater;
    const auto last_progress = m_services.downloads.get_download_finished_progress();
    auto seen_activity = updater.activity_count();
    auto seen_percent = updater.complete_progress();
    int count = 0;
    while (updater.is_running()) {
        // Closing: the worker is the window's to end; this wait has nothing left to decide.
        if (!running)
            throw StopRequested();
        show(STATE::UPDATE_GAME, last_progress, static_cast<double>(updater.complete_progress()));
        // Ends early on the worker's sign of life or its end: the wait is a limit, not a pace.
        updater.wait_for_change(m_timings.worker_wait);
        const auto activity = updater.activity_count();
        const auto percent = updater.complete_progress();
        if (activity != seen_activity || percent > seen_percent) {
            seen_activity = activity;
            seen_percent = percent;
            count = 0;
            continue;
        }
        ++count;
        if (count > m_timings.worker_silent_waits) {
            log()->error("download_manager finished, but game_updater not yet");
            throw std::runtime_error(
                fmt::format("download_manager finished, but game_updater not yet: {}", count));
        }
    }
    // The worker's last word (100 when it completed) reaches the window before the verification.
    show(STATE::UPDATE_GAME, last_progress, static_cast<double>(updater.complete_progress()));
}

} // namespace tw::threads
