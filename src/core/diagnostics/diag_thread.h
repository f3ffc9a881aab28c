// DiagThread: collects the diagnostics archive for the support service — system reports, echo
// requests and route traces to the game's hosts, the logs and settings of the anti-cheat service, the
// game and the launcher — on a thread of its own, reporting 10, 50 and 100 percent.
#pragma once

#include "core/workflow/wait_cursor.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw::config {
struct Paths;
}

namespace tw::threads {

// The tool runners. Each waits for its tool at most `limit`; one that cannot start its tool throws.
struct DiagTools
{
    using Report = std::function<void(const std::filesystem::path& report, std::chrono::milliseconds limit)>;
    using Trace = std::function<void(const std::string& host, const std::filesystem::path& output,
                                     std::chrono::milliseconds limit)>;
    Report dxdiag;
    Report msinfo32;
    Trace ping;
    Trace tracert;
};

// The platform's tools; each ends its tool at once when `stop` says so.
DiagTools system_diag_tools(std::function<bool()> stop = {});

struct DiagOptions
{
    std::filesystem::path work_dir;
    std::filesystem::path zip_path;
    std::filesystem::path dxdiag_path;
    std::filesystem::path msinfo_path;
    // Taken into the archive when they exist, in this order, before the work folder's files.
    std::vector<std::filesystem::path> collected_files;
    std::vector<std::string> hosts;
    // A route trace to an unreachable host takes minutes; a tool still running after this is stopped.
    std::chrono::milliseconds tool_limit{std::chrono::minutes(15)};
    DiagTools tools;
    // Sends the "DiagException" error report.
    std::function<void()> report;
    CursorHooks cursor;
};

// The files taken into the archive when they exist: the anti-cheat service's logs below `app_data`,
// the game's logs, the launcher's settings and logs.
std::vector<std::filesystem::path> collected_files(const config::Paths& paths,
                                                   const std::filesystem::path& app_data);

// The product's collection: the paths of this process, the hosts of the build settings and the
// report to the statistics server; the tools are left to the thread (the system's).
DiagOptions default_diag_options();

class DiagThread final : public QThread
{
    Q_OBJECT

public:
    explicit DiagThread(DiagOptions options = default_diag_options(), QObject* parent = nullptr);
    // Stops a collection under way (its tools are ended) and waits for it.
    ~DiagThread() override;

    const DiagOptions& options() const { return m_options; }

    // Ends the collection under way soon: running tools are ended and the remaining steps skipped
    // (no archive, no report). The next start collects again.
    void request_stop();

signals:
    void step_signal(int value);

protected:
    void run() override;

private:
    void collect();
    // Starts every trace, then waits for all of them; false when one could not be started.
    bool run_workers();

    bool stopped() const { return m_stop; }

    DiagOptions m_options;
    std::atomic<bool> m_stop{false};
    // Set as the thread ends (finished()); the destructor reads it after wait() (see there).
    void mark_run_ended();
    std::atomic<bool> m_run_ended{false};
};

} // namespace tw::threads
