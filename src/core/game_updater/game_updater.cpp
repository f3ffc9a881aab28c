// GameUpdater: starts the worker, feeds it archive names and keeps what it reports as atomics.
#include "core/game_updater/game_updater.h"

#include "base/errors.h"
#include "base/utf8_path.h"
#include "base/worker_key.h"
#include "core/config/config.h"
#include "core/game_updater/game_updater_log.h"
#include "core/game_updater/update_worker.h"
#include "core/game_updater/worker_channel.h"
#include "platform/child_process.h"
#include "platform/process_start.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tw::game_updater {
namespace {

using detail::log;
using detail::render;

// Runs one update in a child process and mirrors its state for callers to poll. The lists are set
// first, start launches the child and writes them as its first line, send_path then feeds it
// paths, and a reader thread turns its output into atomics and queued names. m_mutex guards the
// process handle and the reader thread, while m_change_mutex serves the waking of wait_for_change.
// The reader's last step takes m_mutex, so a join must be made with that mutex released.
std::atomic<bool> g_instance_exists{false};

constexpr auto TERMINATE_WAIT = std::chrono::milliseconds(100);
constexpr auto JOIN_TIMEOUT = std::chrono::milliseconds(1000);

} // namespace

GameUpdater::GameUpdater(std::filesystem::path executable, std::filesystem::path root)
    : m_executable(executable.empty() ? config::PATH().EXE_PATH : std::move(executable)),
      m_root(std::move(root))
{
    // The exchange tests and sets in one step, so two threads constructing at once cannot both
    // pass. The destructor clears the flag, which allows a later instance.
    if (g_instance_exists.exchange(true)) {
        std::fprintf(stderr, "GameUpdater: a second instance was constructed\n");
        std::abort();
    }
}

GameUpdater::~GameUpdater()
{
    std::unique_lock lock(m_mutex);
    const auto process = m_process;
    lock.unlock();
    // The kill follows when the stop line cannot be written or when STOP_WAIT passes without the
    // process ending; a worker already dead skips both.
    if (process && process->is_alive() &&
        (!process->write_line(channel::STOP) || !process->wait_for(STOP_WAIT)))
        process->kill();
    lock.lock();
    if (m_reader.joinable()) {
        lock.unlock();
        m_reader.join();
        lock.lock();
    }
    m_process.reset();
    g_instance_exists = false;
}

void GameUpdater::init_updatelist(const std::vector<std::string>& file_list)
{
    log()->info("init_updatelist ({}): {}", file_list.size(), render(file_list));
    auto list = build_update_list(file_list);
    // No mutex covers these two members and start reads them, so a call must not overlap with
    // start.
    m_packs = std::move(list.packs);
    m_patches = std::move(list.patches);
}

void GameUpdater::start()
{
    // Both checks come before any value is reset, so a refused start leaves the last run's results
    // readable. Packs never set count as an empty set.
    if (m_running_flag)
        throw std::runtime_error("GameUpdater is already running");
    if ((!m_packs || m_packs->empty()) && m_patches.empty())
        throw std::runtime_error(fmt::format("Updatelist is empty: {}, {}",
                                             m_packs ? render(*m_packs) : "None", render(m_patches)));

    std::unique_lock lock(m_mutex);
    // The previous worker has said its last word; its reader ends with the process.
    if (m_reader.joinable()) {
        // The running flag falls shortly before the reader is done, so a start may arrive while it
        // still needs m_mutex; joining with the lock held would deadlock.
        lock.unlock();
        m_reader.join();
        lock.lock();
    }
    m_process.reset();

    // All values are reset before the new reader exists, so none of its reports can be
    // overwritten. The queue needs it too: after a force_stop it is closed and would drop every
    // name.
    m_exc_queue.reset();
    m_running_flag = true;
    m_complete_flag = false;
    m_complete_progress = 0.0f;
    m_access_error_flag = false;
    m_os_error_number = EACCES;
    m_item_bytes = 0;
    // Gives the run a fresh time stamp, so silence is not measured from the previous run.
    touch();

    std::vector<std::string> argv = {utf8_from_path(m_executable), std::string(startup::WORKER_KEY),
                                     std::string(UPDATE_WORKER_NAME), "--parent-pid",
                                     std::to_string(platform::current_process_id())};
    if (!m_root.empty())
        argv.insert(argv.end(), {"--root", utf8_from_path(m_root)});
    try {
        m_process = std::make_shared<platform::ChildProcess>(platform::ChildOptions{
            .argv = argv,
            .lifetime = platform::ChildLifetime::bound_hangup, // the worker stops cleanly on a hang-up
            .pipe_input = true,
            .pipe_output = true,
        });
    } catch (const OsError& error) {
        m_running_flag = false;
        // "Failed start: x" becomes "Failed start update_worker: x": the 12 characters of the
        // prefix are cut and the rest appended. A text without the prefix is appended whole.
        const std::string_view text = error.what();
        const std::string_view prefix = "Failed start";
        throw OsError(error.error_number(),
                      "Failed start update_worker" +
                          std::string(text.substr(text.starts_with(prefix) ? prefix.size() : 0)),
                      error.filename());
    } catch (...) {
        // No worker exists to clear the flag; leaving it set would refuse every later start.
        m_running_flag = false;
        throw;
    }
    const UpdateList list{m_packs.value_or(std::set<std::string>{}), m_patches};
    // m_mutex is still held here, so a send_path from another thread cannot get its line in ahead
    // of the list.
    m_process->write_line(encode_update_list(list));
    m_reader_done = false;
    // The thread holds its own shared_ptr, so the process object outlives a reset of m_process for
    // as long as it is being read.
    m_reader = std::thread([this, process = m_process] { read_worker(process); });
}

void GameUpdater::send_path(const std::string& path)
{
    std::shared_ptr<platform::ChildProcess> process;
    {
        std::lock_guard lock(m_mutex);
        process = m_process;
    }
    // The handle is empty before the first start and after a failed one. It stays set when a
    // worker ends, so a late path gets as far as the write below.
    if (!process) {
        log()->critical("Invalid file_queue: {}", path);
        return;
    }
    if (!process->write_line(channel::escape(path)))
        log()->error("Failed send_path, the update worker does not read: {}", path);
}

void GameUpdater::request_stop()
{
    std::shared_ptr<platform::ChildProcess> process;
    {
        std::lock_guard lock(m_mutex);
        process = m_process;
    }
    if (process && process->is_alive())
        process->write_line(channel::STOP);
}

void GameUpdater::force_stop(std::chrono::milliseconds stop_wait)
{
    std::unique_lock lock(m_mutex);
    if (!m_process) {
        log()->critical("Invalid process: {}", "None");
        return;
    }
    const auto process = m_process;
    // Released for the waits that follow, which may last stop_wait and more; other threads can
    // still reach the handle, and the reader can finish.
    lock.unlock();
    // A kill in the middle of a record would leave the pack to its journal: a polite stop first.
    if (process->is_alive() && process->write_line(channel::STOP) && !process->wait_for(stop_wait))
        log()->warn("update_worker did not stop within {} ms: {}", stop_wait.count(), process->pid());
    if (process->is_alive()) {
        process->kill();
        std::this_thread::sleep_for(TERMINATE_WAIT);
    }
    if (process->is_alive()) {
        log()->error("GameUpdater is not stopped, process is alive: {}", process->pid());
        // Leaves the queue open and the running flag untouched, so start keeps refusing while the
        // old process lives.
        return;
    }
    lock.lock();
    // Waits at most JOIN_TIMEOUT. A reader not done by then stays joinable, and the next start or
    // the destructor joins it.
    finish_reader(lock, JOIN_TIMEOUT);
    process->close_input();
    m_exc_queue.close();
    m_running_flag = false;
    log()->info("GameUpdater force stoped");
}

std::chrono::steady_clock::time_point GameUpdater::last_activity() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_last_activity.load()));
}

void GameUpdater::touch()
{
    m_last_activity = std::chrono::steady_clock::now().time_since_epoch().count();
    {
        // The count changes under the mutex so that a waiter between its check and its sleep
        // cannot miss the notification.
        std::lock_guard lock(m_change_mutex);
        ++m_activity_count;
    }
    m_changed.notify_all();
}

void GameUpdater::wait_for_change(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_change_mutex);
    // Only reports after this point count: with 7 seen, the wait ends at 8. With no worker running
    // it returns at once.
    const auto seen = m_activity_count.load();
    m_changed.wait_for(lock, timeout, [&] { return m_activity_count.load() != seen || !m_running_flag; });
}

// The caller passes m_mutex locked and gets it back locked on every path. The timed wait releases
// it meanwhile, which lets the reader set m_reader_done.
void GameUpdater::finish_reader(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout)
{
    if (!m_reader.joinable())
        return;
    if (m_reader_finished.wait_for(lock, timeout, [this] { return m_reader_done; })) {
        lock.unlock();
        m_reader.join();
        lock.lock();
    }
}

void GameUpdater::read_worker(std::shared_ptr<platform::ChildProcess> process)
{
    // One reader applies the worker's messages in the order it wrote them.
    bool said_done = false;
    std::string line;
    while (!said_done && process->read_line(line)) {
        const auto message = channel::parse(line);
        if (!message) {
            log()->warn("Invalid update_worker message: {}", line);
            continue;
        }
        switch (message->kind) {
        case channel::Kind::progress:
            m_complete_progress = message->number;
            // Back to zero for the next item, so its first report of, say, 4096 bytes counts as
            // new even if the last item also ended at 4096.
            m_item_bytes = 0;
            touch();
            break;
        case channel::Kind::complete:
            m_complete_flag = message->flag;
            break;
        case channel::Kind::access_error:
            m_access_error_flag = message->flag;
            break;
        case channel::Kind::exc:
            m_exc_queue.put(message->text);
            break;
        case channel::Kind::os_error:
            m_os_error_number = static_cast<int>(message->bytes);
            break;
        case channel::Kind::alive:
            // Only a changed figure is a sign of life: after 4096, 8192, 8192 the third report
            // leaves the activity count alone, so a stuck worker that still reports shows as
            // still.
            if (message->bytes != m_item_bytes.exchange(message->bytes))
                touch();
            break;
        case channel::Kind::done:
            said_done = true;
            break;
        }
    }
    if (!said_done)
        log()->error("update_worker ended without finishing: {}", process->pid());
    // Kept in the log whatever it was: a crash or an abort of the worker shows here, not only its silence.
    if (const int status = process->wait(); status != 0)
        log()->error("update_worker exit status: {} (-1: ended by a signal)", status);
    // A worker that died without its last word (killed, crashed) is not running either.
    {
        std::lock_guard lock(m_change_mutex);
        // Cleared only after the wait for the process, so a worker that said it was done still
        // counts as running until it has exited.
        m_running_flag = false;
    }
    m_changed.notify_all();
    std::lock_guard lock(m_mutex);
    m_reader_done = true;
    m_reader_finished.notify_all();
}

} // namespace tw::game_updater
