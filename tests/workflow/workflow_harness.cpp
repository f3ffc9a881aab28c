/*
 * Runs one workflow thread against real managers in a scratch root and answers its signals as a
 * window would. The constructor wires everything up, start() launches the thread, and the
 * run_until functions pump Qt events on the calling thread until a condition holds. The signals
 * are queued, so the window's slots run only while events are being processed; a test that merely
 * sleeps leaves the workflow without answers. What the slots receive is recorded in the window,
 * where hooks and reached() can look at it.
 */
#include "workflow/workflow_harness.h"

#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/downloads/torrent_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/logging/log.h"
#include "core/url_manager/url_manager.h"
#include "platform/executable.h"
#include "web/web_test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace tw::test {

using locale::STATE;

// Records the state before the hook runs, so a hook that looks at the recorded states already
// finds the current one. A hook returning true suppresses the default answer; states outside the
// switch are recorded and get no answer.
void Window::on_change(STATE state, QString filename)
{
    states.push_back(state);
    exc_filename = filename.toStdString();
    if (on_change_hook && on_change_hook(state))
        return;
    switch (state) {
    case STATE::CHECK_SERVER_ACCESS_BY_KEY:
        thread->set_state(STATE::CHECK_SERVER_ACCESS);
        break;
    case STATE::ASK_DOWNLOAD_LAUNCHER:
        thread->set_state(STATE::DOWNLOAD_LAUNCHER);
        break;
    case STATE::ASK_UPDATE_GAME:
        thread->set_state(STATE::UPDATE_GAME);
        break;
    case STATE::LOAD_NEWS:
        thread->set_state(STATE::CAN_PLAY);
        break;
    default:
        break;
    }
}

void Window::on_show(STATE state, threads::MainProgress progress_1, threads::WorkerProgress progress_2)
{
    // The hook gets a reference into the vector, which the next record may move, so a hook that
    // wants to keep it must copy it.
    shows.push_back({state, progress_1, progress_2});
    if (on_show_hook)
        on_show_hook(shows.back());
}

WorkflowHarness::WorkflowHarness(const HarnessOptions& options)
{
    // The root comes first because the log path on the next line is taken from the configured
    // paths.
    config::set_root_dir(m_root.path());
    logging::setup({config::PATH().LOG_PATH});
    // This changes the environment of the whole process and is not undone by the destructor; an
    // empty ca_file leaves an earlier value in force.
    if (!options.ca_file.empty())
        ::setenv("SSL_CERT_FILE", options.ca_file.c_str(), 1);
    const std::string server_url = options.server_url.empty() ? closed_url() : options.server_url;
    const std::string statistics_url = options.statistics_url.empty()
                                           ? "http://127.0.0.1:" + std::to_string(closed_port()) + "/"
                                           : options.statistics_url;
    const nlohmann::json overrides = {{"default_server_urls", {server_url}},
                                      {"default_cdn_url", server_url},
                                      {"statistics_url", statistics_url}};
    m_urls = std::make_unique<url_manager::UrlManager>(settings_with(overrides.dump()));
    MemorySettings store;
    m_urls->init_server(server_url, store);

    m_torrents = std::make_unique<torrent_manager::TorrentManager>();
    download_manager::DownloadManagerOptions download_options;
    download_options.use_new_download_system = [] { return false; };
    m_downloads = std::make_unique<download_manager::DownloadManager>(*m_torrents, download_options);
    // The test program's own path is passed because that executable also acts as the update
    // worker.
    m_updater = std::make_unique<game_updater::GameUpdater>(platform::executable_path(), m_root.path());
    m_thread = std::make_unique<threads::MainThread>(
        threads::MainThreadServices{*m_downloads, *m_updater, false}, options.timings);
    // The slots answer through this pointer, so it is set before they are connected and before the
    // thread can start.
    window.thread = m_thread.get();
    QObject::connect(m_thread.get(), &threads::MainThread::change_signal, &window, &Window::on_change,
                     Qt::QueuedConnection);
    QObject::connect(m_thread.get(), &threads::MainThread::show_signal, &window, &Window::on_show,
                     Qt::QueuedConnection);
}

// Ends all activity, then destroys users before what they use: the thread refers to the downloads
// and the updater, and the downloads refer to the torrents. Logging closes last so that the
// teardown can still write to it.
WorkflowHarness::~WorkflowHarness()
{
    stop();
    m_thread.reset();
    m_updater.reset();
    m_downloads.reset();
    m_torrents.reset();
    m_urls.reset();
    logging::shutdown();
}

fs::path WorkflowHarness::pack_path(const std::string& pack) const
{
    return config::PATH().PACKS_DIR / (pack + ".tw");
}

void WorkflowHarness::start()
{
    m_thread->start();
}

// The condition is tested before the clock, so one that already holds gives true even with a
// timeout of 0, and one met during the last round still counts.
bool WorkflowHarness::run_until(const std::function<bool()>& done, int timeout_s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_s * 1000LL)
            return false;
        // Handles events for up to 20 ms; the short sleep after it keeps the loop from spinning
        // when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The thread can finish with signals still queued, hence one more round of events after the wait.
// A timeout gives false and leaves the thread running.
bool WorkflowHarness::run_until_finished(int timeout_s)
{
    const bool ended = run_until([this] { return m_thread->isFinished(); }, timeout_s);
    QCoreApplication::processEvents(); // the last notifications
    return ended;
}

// Can be called again, as the destructor does after a test has stopped the harness itself. The
// wait has no time limit and handles no events, so the thread has to end on the cleared flag
// alone. Transfers and the worker are stopped after it, when the thread can no longer start new
// ones.
void WorkflowHarness::stop()
{
    if (!m_thread)
        return;
    m_thread->running = false;
    m_thread->wait();
    QCoreApplication::processEvents();
    if (m_downloads->is_running())
        (void)m_downloads->stop();
    if (m_updater->is_running())
        m_updater->force_stop();
}

std::string WorkflowHarness::log_text() const
{
    return read_file(config::PATH().LOG_PATH);
}

bool WorkflowHarness::reached(STATE state) const
{
    return std::find(window.states.begin(), window.states.end(), state) != window.states.end();
}

// Finds direct children through /proc, where the numeric folder names are process ids. A process
// that vanishes during the scan leaves the parent id empty, which matches nothing. Zombies (state
// Z) have already ended and are left out.
std::vector<int> update_worker_pids()
{
    std::vector<int> pids;
    const std::string own = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        stat >> pid >> comm >> state >> ppid;
        if (ppid != own)
            continue;
        const std::string cmdline = read_file(entry.path() / "cmdline");
        if (cmdline.find("update_worker") != std::string::npos && state != "Z")
            pids.push_back(std::stoi(pid));
    }
    return pids;
}

} // namespace tw::test
