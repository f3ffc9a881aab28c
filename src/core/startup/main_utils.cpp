// Start-up helpers of the entry point.
#include "core/startup/main_utils.h"

#include "base/launcher_window.h"
#include "base/utf8_path.h"
#include "core/common/exception_trace.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/records/record_file.h"
#include "core/startup/error_report_hook.h"
#include "platform/environment.h"
#include "platform/file_replace.h"
#include "platform/instance_lock.h"
#include "platform/process_start.h"
#include "platform/processes.h"
#include "platform/system_dirs.h"
#include "platform/top_windows.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tw::main_utils {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.main_utils");
    return logger;
}

void set_env(const std::string& name, const std::string& value)
{
    platform::set_environment_variable(name, value);
}

void unset_env(const std::string& name)
{
    platform::unset_environment_variable(name);
}

} // namespace

bool verify_launcher_name()
{
    log()->info("verify_launcher_name");
    if (config::DEBUG_MODE)
        return true;
    const auto& path = config::PATH();
    if (path.EXE_FILENAME == path.LAUNCHER_FILENAME)
        return true;
    // One rename that replaces a file already bearing the name; the running instance goes on from it.
    if (platform::replace_file(path.EXE_PATH, path.LAUNCHER_PATH)) {
        log()->critical("Failed restore launcher");
        return false;
    }
    log()->info("Launcher restored");
    // The workers and the torrent-file fetcher are starts of this file: it bears the new name now.
    config::set_exe_path(path.LAUNCHER_PATH);
    return true;
}

void set_cacert(const std::filesystem::path& path)
{
    const std::string name(CA_BUNDLE_ENV);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        set_env(name, path.string());
        log()->info("set_cacert: {}", path.string());
        return;
    }
    const char* previous = std::getenv(name.c_str());
    const std::string previous_value = previous ? previous : "";
    unset_env(name);
    log()->info("reset_cacert: {}", previous_value);
}

std::filesystem::path cacert_path()
{
    const std::string& bundle = config::build_settings().ca_bundle;
    return bundle.empty() ? config::PATH().CA_PATH : path_from_utf8(bundle);
}

std::filesystem::path pidfile_path()
{
    return platform::user_private_dir() / config::PATH().PIDFILE_FILENAME;
}

namespace {

// Whether the pid file names a live launcher of this user: with the lock held elsewhere and no answer
// from is_running, that one is a launcher that can no longer answer (its children were ended), and a
// new launcher may start beside it.
bool names_live_launcher(const std::filesystem::path& pidfile_path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(pidfile_path, error))
        return false;
    const auto record = common::decrypt(pidfile_path);
    const auto* pid = record ? record->get_if<std::int64_t>() : nullptr;
    try {
        return pid && platform::process_exists(*pid) && platform::process_is_own(*pid) &&
               platform::process_name(*pid) == config::PATH().LAUNCHER_FILENAME;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void check_run_launcher(const std::function<int()>& app_loop, bool is_restarted)
{
    log()->info("check_run_launcher. app_loop: {}, is_restarted: {}", static_cast<const void*>(&app_loop),
                is_restarted);
    const auto path = pidfile_path();
    // The lock is what says a launcher lives: a pid file can be stale, missing or not yet written. A
    // restarted launcher takes it over from the one that is closing.
    const auto lock = platform::take_instance_lock(path.parent_path(),
                                                   config::PATH().PIDFILE_FILENAME + ".lock", is_restarted);
    if (!is_restarted) {
        const bool running = is_running(path);
        if (running || (lock == platform::InstanceLock::held && !names_live_launcher(path))) {
            log()->critical("Launcher is already running");
            return;
        }
    }
    run_launcher(app_loop, path);
}

bool is_running(const std::filesystem::path& pidfile_path)
{
    const auto record = get_pid_from_file(pidfile_path);
    if (!record)
        return false;
    try {
        return check_pid(*record);
    } catch (...) {
        log()->error("Failed check_pid. exc: {}", common::describe_current_exception());
        return false;
    }
}

std::optional<common::RecordValue> get_pid_from_file(const std::filesystem::path& pidfile_path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(pidfile_path, error)) {
        log()->warn("Invalid pidfile_path: {}", pidfile_path.string());
        return std::nullopt;
    }
    return common::decrypt(pidfile_path);
}

bool check_pid(const common::RecordValue& record)
{
    const auto* recorded = record.get_if<std::int64_t>();
    if (!recorded)
        throw std::invalid_argument(std::string("the pid file's record is of kind ") +
                                    common::kind_name(record) + ", not a process id");
    const std::int64_t pid = *recorded;
    // After a restart of the machine the file may name this very process.
    if (pid == platform::current_process_id() || !platform::process_exists(pid))
        return false;
    const std::string name = platform::process_name(pid);
    const std::string status = platform::process_status(pid);
    log()->info("Process pid: {}, name: {}, status: {}", pid, name, status);
    // Another user's program of the same name is not this user's launcher: neither its window nor its
    // children are ours to touch.
    if (name != config::PATH().LAUNCHER_FILENAME || !platform::process_is_own(pid))
        return false;
    if (status == "running") {
        show_first_win(pid);
        return true;
    }
    // A launcher that can no longer answer: its children would hold files the new one needs.
    const auto children = platform::process_children(pid);
    for (const auto child : children)
        platform::terminate_process(child);
    const auto on_terminate = [](platform::ProcessId child, std::optional<int> exit_code) {
        log()->info("process {} terminated with exit code {}", child,
                    exit_code ? std::to_string(*exit_code) : std::string("unknown"));
    };
    const auto waited = platform::wait_processes(children, std::chrono::seconds(3), on_terminate);
    for (const auto child : waited.alive)
        platform::kill_process(child);
    return false;
}

namespace {

bool window_enum_callback(platform::Desktop& desktop, platform::WindowHandle window)
{
    return desktop.class_name(window) == LAUNCHER_WINDOW_CLASS &&
           desktop.window_text(window) == config::LAUNCHER_NAME;
}

// Deletes the pid file if it still names this process: a launcher restarted with "--restarted" has
// written its own id by the time this one's loop returns, and keeps its guard.
void remove_pidfile(const std::filesystem::path& pidfile_path, std::int64_t own_pid)
{
    std::error_code error;
    if (std::filesystem::exists(pidfile_path, error)) {
        const auto record = common::decrypt(pidfile_path);
        const auto* pid = record ? record->get_if<std::int64_t>() : nullptr;
        if (!pid || *pid != own_pid) {
            log()->info("pidfile kept: {}", pidfile_path.string());
            return;
        }
    }
    if (std::filesystem::remove(pidfile_path, error))
        log()->info("pidfile removed: {}", pidfile_path.string());
    else
        log()->error("Failed remove pidfile: {}", pidfile_path.string());
}

} // namespace

void show_first_win(std::int64_t pid)
{
    log()->info("show_first_win");
    platform::Desktop desktop;
    std::vector<platform::WindowHandle> windows;
    for (const auto window : desktop.enum_windows()) {
        if (window_enum_callback(desktop, window))
            windows.push_back(window);
    }
    for (const auto window : windows) {
        if (desktop.process_id(window) != pid)
            continue;
        if (desktop.is_visible(window)) {
            log()->info("IsWindowVisible");
            desktop.show_normal(window);
            desktop.set_foreground(window);
        } else {
            log()->info("not IsWindowVisible");
            desktop.show_from_tray(window);
        }
        return;
    }
}

void run_launcher(const std::function<int()>& app_loop, const std::filesystem::path& pidfile_path)
{
    log()->info("run_launcher");
    const std::int64_t pid = platform::current_process_id();
    log()->info("current pid: {}", pid);
    if (!common::encrypt(pidfile_path, common::RecordValue(pid)))
        log()->error("Failed encrypt pidfile");
    const int exit_code = app_loop();
    log()->warn("app_loop finished with exit_code: {}", exit_code);
    if (exit_code != 0)
        startup::report_error("RuntimeError");
    remove_pidfile(pidfile_path, pid);
}

} // namespace tw::main_utils
