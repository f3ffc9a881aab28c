/*
 * Gathers system reports, network probes and existing logs into one zip archive on a background
 * thread. default_diag_options() supplies the paths, hosts and error reporter, and the DiagThread
 * constructor fills in whichever tools were not given. run() passes collect() to wait_cursor; it
 * runs dxdiag, then msinfo32, then ping and tracert for the hosts in parallel, and finally packs
 * the results. A failing tool is logged and remembered while the collection goes on, so a partial
 * archive can still be made. A stop request is looked at between steps and handed to the system
 * tools, and the destructor waits for the thread to end.
 */
#include "core/diagnostics/diag_thread.h"

#include "core/common/file_lists.h"
#include "core/common/folders.h"
#include "core/common/zip.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/web/error_report.h"
#include "platform/diag_tools.h"
#include "platform/system_dirs.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <thread>

namespace tw::threads {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Fetched on first use, so no logger is requested during static initialisation.
logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.threads");
    return logger;
}

logging::Logger tools_log()
{
    static const logging::Logger logger = logging::get_logger("scripts.tools.proc_utils");
    return logger;
}

// An end by time limit or by stop is only logged. The tool then returns normally, so collect()
// does not count it as a failure. The limit is shown in whole seconds: 90500 ms appears as 90.
void note_end(platform::ToolEnd end, const std::string& what, milliseconds limit)
{
    if (end == platform::ToolEnd::timed_out)
        tools_log()->warn("{} did not end within {} s and was stopped", what, limit.count() / 1000);
    else if (end == platform::ToolEnd::stopped)
        tools_log()->info("{} was stopped: the launcher is closing", what);
}

// Rethrowing is the way to reach the message inside an exception_ptr. The pointer must not be
// null, which run_workers() checks before calling.
std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

// Each tool holds its own copy of `stop`, so the result outlives this call, but whatever `stop`
// refers to must outlive the tools. Ping and tracert run on several threads at once, so `stop` has
// to bear concurrent calls.
DiagTools system_diag_tools(std::function<bool()> stop)
{
    DiagTools tools;
    tools.dxdiag = [stop](const fs::path& report, milliseconds limit) {
        note_end(platform::run_dxdiag(report, limit, stop), "dxdiag", limit);
    };
    tools.msinfo32 = [stop](const fs::path& report, milliseconds limit) {
        note_end(platform::run_msinfo32(report, limit, stop), "msinfo32", limit);
    };
    tools.ping = [stop](const std::string& host, const fs::path& output, milliseconds limit) {
        note_end(platform::run_ping(host, output, limit, stop), "ping " + host, limit);
    };
    tools.tracert = [stop](const std::string& host, const fs::path& output, milliseconds limit) {
        note_end(platform::run_tracert(host, output, limit, stop), "tracert " + host, limit);
    };
    return tools;
}

// Lists candidates without looking at the disk; collect() drops those that do not exist. The ".1"
// is added to the full log name, giving launcher.log.1.
std::vector<fs::path> collected_files(const config::Paths& paths, const fs::path& app_data)
{
    const fs::path anticheat = app_data / "EasyAntiCheat";
    return {
        anticheat / "anticheatlauncher.log",
        anticheat / "gamelauncher.log",
        anticheat / "service.log",
        paths.GAME_DIR / "python.log",
        paths.GAME_DIR / "flash_log.txt",
        paths.GAME_DIR / "error_log.txt",
        paths.ROOT_DIR / "settings.json",
        paths.LOG_UPDATER_PATH,
        paths.LOG_PATH.string() + ".1",
        paths.LOG_PATH,
        paths.SETTINGS_PATH,
    };
}

DiagOptions default_diag_options()
{
    const config::Paths& paths = config::PATH();
    DiagOptions options;
    options.work_dir = paths.DIAG_DIR;
    options.zip_path = paths.DIAG_ZIP_PATH;
    options.dxdiag_path = paths.DXDIAG_PATH;
    options.msinfo_path = paths.MSINFO_PATH;
    options.collected_files = collected_files(paths, platform::app_data_dir());
    options.hosts = config::build_settings().diagnostics_hosts;
    options.report = [] { web_utils::send_log("DiagException"); };
    return options;
}

// Tools are filled in one by one, so a caller that supplies only `ping` keeps it and gets the
// other three from the system.
DiagThread::DiagThread(DiagOptions options, QObject* parent) : QThread(parent), m_options(std::move(options))
{
    // Members left empty are the system's tools, ended by this thread's stop.
    const DiagTools system = system_diag_tools([this] { return stopped(); });
    if (!m_options.tools.dxdiag)
        m_options.tools.dxdiag = system.dxdiag;
    if (!m_options.tools.msinfo32)
        m_options.tools.msinfo32 = system.msinfo32;
    if (!m_options.tools.ping)
        m_options.tools.ping = system.ping;
    if (!m_options.tools.tracert)
        m_options.tools.tracert = system.tracert;
}

DiagThread::~DiagThread()
{
    // The stop comes before the wait, which could otherwise last until the tools finish or reach
    // their limits. The wait itself is required, because Qt does not allow a QThread to be
    // destroyed while it runs.
    request_stop();
    wait();
    // What the thread did is over: QThread::wait() ordered it before this point through Qt's own lock
    // (a futex, which ThreadSanitizer cannot see); this acquire pairs with mark_run_ended()'s release.
    (void)m_run_ended.load(std::memory_order_acquire);
}

// Runs on the collecting thread through the direct connection made in run(); the unique flag there
// keeps a restarted thread from connecting twice. The destructor discards the value, as only the
// memory ordering matters.
void DiagThread::mark_run_ended()
{
    m_run_ended.store(true, std::memory_order_release);
}

void DiagThread::request_stop()
{
    // A request made while the thread is idle is dropped, so it cannot cancel a run that starts
    // later.
    if (isRunning())
        m_stop = true;
}

void DiagThread::run()
{
    // The release for the destructor's acquire, as the last thing this thread does that ThreadSanitizer
    // sees: finished() is emitted after run() returns, and this connection comes after those made
    // before start(), whose emission reads this object too (a queued one, its meta-object).
    connect(this, &QThread::finished, this, &DiagThread::mark_run_ended,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    wait_cursor([this] { collect(); }, m_options.cursor);
    // A stop asked of this run does not reach the next one.
    m_stop = false;
}

// Progress goes 10, 50, 100, and the first two are emitted even if their tool failed. A stopped
// run returns before 100, so a listener cannot count on seeing that value.
void DiagThread::collect()
{
    const DiagOptions& o = m_options;
    // Between steps: a stopped collection leaves what it has and sends nothing.
    const auto stopped_here = [this] {
        if (!stopped())
            return false;
        log()->info("DiagThread stopped");
        return true;
    };
    // Everything found in this folder is packed later, so reports of an earlier run must be gone
    // first.
    common::make_clean_dir(o.work_dir);
    // Removed at the start, so that a stopped run does not leave an older archive that looks like
    // its result.
    if (fs::exists(o.zip_path))
        common::remove_file(o.zip_path);
    bool error = false;

    try {
        o.tools.dxdiag(o.dxdiag_path, o.tool_limit);
    } catch (const std::exception& failure) {
        log()->error("Failed run_dxdiag: {}", failure.what());
        error = true;
    }
    emit step_signal(10);
    if (stopped_here())
        return;

    try {
        o.tools.msinfo32(o.msinfo_path, o.tool_limit);
    } catch (const std::exception& failure) {
        log()->error("Failed run_msinfo32: {}", failure.what());
        error = true;
    }
    emit step_signal(50);
    if (stopped_here())
        return;

    if (!run_workers())
        error = true;
    if (stopped_here())
        return;

    std::vector<fs::path> files;
    // A missing log is normal and does not set `error`; the error code overload also turns an
    // unreadable path into a plain skip.
    for (const fs::path& file : o.collected_files) {
        std::error_code ignored;
        if (fs::is_regular_file(file, ignored))
            files.push_back(file);
    }
    // Listed only after the tools have ended, so that their reports are in the folder.
    for (fs::path& file : common::get_files_list(o.work_dir, true, std::nullopt, true))
        files.push_back(std::move(file));
    if (!common::create_zip(o.zip_path, files))
        error = true;

    // Comes after the archive step so that its failure counts too, and is called at most once
    // however many steps failed. An empty `report` means that nothing is sent.
    if (error && o.report)
        o.report();
    emit step_signal(100);
}

// Starts two threads per accepted host, so three hosts give six, and returns only when all have
// ended. Problems are collected as text and logged together; false means there was at least one.
bool DiagThread::run_workers()
{
    struct Worker
    {
        std::function<void()> job;
        std::exception_ptr failure;
        std::thread thread;
    };
    const DiagOptions& o = m_options;
    std::vector<Worker> workers;
    std::vector<std::string> refused;
    for (const std::string& host : o.hosts) {
        // The host becomes a tool argument and part of a file name, so a rejected one is skipped
        // before either use, while the other hosts are still probed.
        if (!platform::is_tool_host(host)) {
            refused.push_back("Invalid host: " + host);
            continue;
        }
        const fs::path ping_out = o.work_dir / fmt::format("ping_{}.txt", host);
        const fs::path trace_out = o.work_dir / fmt::format("tracert_{}.txt", host);
        workers.push_back({[&o, host, ping_out] { o.tools.ping(host, ping_out, o.tool_limit); }, {}, {}});
        workers.push_back(
            {[&o, host, trace_out] { o.tools.tracert(host, trace_out, o.tool_limit); }, {}, {}});
    }
    // Threads start only once the vector is complete: each one holds a reference to its element,
    // and growing the vector would move the elements from under it.
    for (Worker& worker : workers) {
        try {
            worker.thread = std::thread([&worker] {
                try {
                    worker.job();
                } catch (...) {
                    // An exception leaving a thread's function would end the whole process, so it
                    // is kept here and read after the join.
                    worker.failure = std::current_exception();
                }
            });
        } catch (const std::exception& failure) {
            // Starting a thread can itself throw. Catching it here lets the loop go on and the
            // threads already started be joined; destroying a joinable std::thread would end the
            // process.
            refused.push_back(failure.what());
        }
    }
    for (Worker& worker : workers) {
        // A worker whose thread never started is not joinable. For the others the join must come
        // before `failure` is read, since the thread may still be writing it.
        if (worker.thread.joinable())
            worker.thread.join();
        // A tool that could not be started is a worker that could not be started.
        if (worker.failure)
            refused.push_back(describe(worker.failure));
    }
    if (refused.empty())
        return true;
    std::string reasons;
    // The separator goes only between reasons, as in "Invalid host: a; Invalid host: b".
    for (const std::string& reason : refused)
        reasons += (reasons.empty() ? "" : "; ") + reason;
    log()->error("Failed run_workers: {}", reasons);
    return false;
}

} // namespace tw::threads
