// Start-up sequence of the launcher and its top-level failure handling.
#include "app/entry_point.h"

#include "app/app_loop.h"
#include "app/start_info.h"
#include "app/worker_dispatch.h"
#include "base/errors.h"
#include "base/launcher_window.h"
#include "core/config/build_settings.h"
#include "core/config/command_parser.h"
#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "core/logging/log.h"
#include "core/settings/current_locale.h"
#include "core/startup/error_report_hook.h"
#include "core/startup/main_utils.h"
#include "core/startup/update_launcher_utils.h"
#include "core/url_manager/url_manager.h"
#include "core/web/error_report.h"
#include "platform/message_box.h"
#include "platform/processes.h"
#include "platform/program_arguments.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tw::app {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("main");
    return logger;
}

// A quoted string as the start message writes it: single quotes, or double quotes when the text
// holds a single quote and no double quote; backslashes and the chosen quote escaped.
std::string quote(const std::string& text)
{
    const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char mark = use_double ? '"' : '\'';
    std::string out(1, mark);
    for (char c : text) {
        if (c == '\\' || c == mark)
            out += '\\';
        out += c;
    }
    return out + mark;
}

// A restarted launcher's predecessor closes its window when it starts us, but may still be finishing
// a step in the root folder (the game folder's extraction, the record). The new one touches nothing
// there until that process has ended, or until this limit.
constexpr std::chrono::seconds PARENT_WAIT{10};

void wait_for_parent_launcher()
{
    const platform::ProcessId parent = platform::parent_process_id();
    if (parent <= 0)
        return;
    const auto& path = config::PATH();
    std::string name;
    try {
        name = platform::process_name(parent);
    } catch (const std::exception&) {
        return; // already gone
    }
    // The predecessor runs as the launcher, or after a self-update as its parked copy.
    if (name != path.LAUNCHER_FILENAME && name != path.TEMPLAUNCHER_PATH.filename().string())
        return;
    log()->info("wait_for_parent_launcher: {}", parent);
    const auto result = platform::wait_processes({parent}, PARENT_WAIT, {});
    if (result.alive.empty())
        log()->info("parent launcher ended: {}", parent);
    else
        log()->warn("parent launcher still running after {} s: {}", PARENT_WAIT.count(), parent);
}

void run_launcher(int& argc, char** argv, const std::vector<std::string>& args)
{
    const auto& path = config::PATH();
    logging::setup({path.LOG_PATH, config::DEBUG_MODE});
    // Lives to the end of the process: the last-resort handlers below report through it.
    static url_manager::UrlManager url_map(config::build_settings());
    startup::set_error_reporter([](const std::string& tag) { web_utils::send_log(tag); });
    log()->info("START MAIN: {}\nLAUNCHER_VERSION: {}\n{}", render_args(args), config::LAUNCHER_VERSION,
                start_info());
    if (config::DEBUG_MODE)
        log()->warn("----------------------------DEBUG_MODE");
    const bool is_restarted = command_parser::is_restarted(args);
    if (is_restarted)
        wait_for_parent_launcher();
    update_launcher_utils::remove_old_launcher();
    // On X11 Qt names the window class after the application, else after the executable; a second
    // start finds the main window by this class, whatever the executable is called at the time.
    QCoreApplication::setApplicationName(
        QString::fromUtf8(LAUNCHER_WINDOW_CLASS.data(), static_cast<int>(LAUNCHER_WINDOW_CLASS.size())));
    main_utils::check_run_launcher([&] { return app_loop(argc, argv); }, is_restarted);
}

// A failure before the run's URL map existed (the log file, the build settings) still reaches the
// statistics server: a map from the build settings, or from the compiled-in ones when an override is
// what failed.
void ensure_report_sender()
{
    if (url_manager::UrlManager::current())
        return;
    static std::optional<url_manager::UrlManager> fallback;
    try {
        fallback.emplace(config::build_settings());
    } catch (...) {
        try {
            static const config::BuildSettings built_in =
                config::parse_build_settings(config::embedded_build_settings_text());
            fallback.emplace(built_in);
        } catch (...) {
            return;
        }
    }
    startup::set_error_reporter([](const std::string& tag) { web_utils::send_log(tag); });
}

using MessageSource = locale::Message (*)(int locale_index);

void fail(const std::string& tag, MessageSource message_source, const std::string& what)
{
    try {
        log()->error("{}: {}", tag, what);
    } catch (...) {
    }
    ensure_report_sender();
    startup::report_error(tag);
    // The catalogue reads the build settings; when those are what failed, the box still shows. The
    // settings store may be gone by now (unwound with the loop): its language was kept.
    locale::Message message{std::string(config::LAUNCHER_NAME), what};
    try {
        message = message_source(settings_manager::kept_locale_index());
    } catch (...) {
    }
    platform::show_native_warning_box(message.first, message.second);
}

} // namespace

std::string render_args(const std::vector<std::string>& args)
{
    std::string out = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ", ";
        out += quote(args[i]);
    }
    return out + "]";
}

int run_entry_point(int argc, char** argv, const WorkerTable& workers)
{
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    try {
        if (const auto worker_status = run_worker_if_requested(args, workers))
            return *worker_status;
        run_launcher(argc, argv, args);
    } catch (const OsError& error) {
        fail("MainOSError", locale::MSG::main_os_error, error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        fail("MainOSError", locale::MSG::main_os_error, error.what());
    } catch (const std::system_error& error) {
        fail("MainOSError", locale::MSG::main_os_error, error.what());
    } catch (const std::exception& error) {
        fail("MainException", locale::MSG::main_error, error.what());
    } catch (...) {
        fail("MainException", locale::MSG::main_error, "unknown failure");
    }
    // The pid file is released by now; the window and the engine go last, within the close's time.
    end_app();
    logging::shutdown();
    return 0;
}

} // namespace tw::app
