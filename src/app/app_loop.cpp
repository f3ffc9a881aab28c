// Creation and configuration of the Qt application.
#include "app/app_loop.h"

#include "app/qt_log_bridge.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/main_utils.h"
#include "core/workflow/launcher_services.h"
#include "gui/look/look.h"
#include "gui/main_window/main_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace tw::app {
namespace {

using Clock = std::chrono::steady_clock;

logging::Logger log()
{
    static auto logger = logging::get_logger("main");
    return logger;
}

QString to_qstring(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// What the loop leaves behind for after the guard has released the pid file.
struct AppParts
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<threads::LauncherServices> services;
    std::unique_ptr<gui::MainWindow> window;
    std::optional<Clock::time_point> deadline; // the close's limit for stopping everything
    std::optional<bool> stopped;               // set once the window was asked to finish
};

AppParts& parts()
{
    static AppParts instance;
    return instance;
}

// Beyond the close's own limit, for the teardown of what did stop (the torrent session among it).
constexpr std::chrono::milliseconds TEARDOWN_GRACE{400};
// A loop that ended without a close (a failure escaping it) gives its parts this long.
constexpr std::chrono::milliseconds UNCLOSED_BUDGET{2500};

} // namespace

int app_loop(int& argc, char** argv)
{
    install_qt_log_bridge();
    const auto& path = config::PATH();
    AppParts& p = parts();

    // The entry point has set the application name to the window class before the guard ran.
    gui::enable_display_scaling();
    gui::skip_opengl_probe();
    p.app = std::make_unique<QApplication>(argc, argv);
    // Hiding the main window to the tray must not end the program; only an explicit quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(to_qstring(path.ICON_PATH)));

    if (!main_utils::verify_launcher_name()) {
        log()->critical("Invalid launcher name: {}", path.EXE_FILENAME);
        return -1;
    }
    gui::install_look(*p.app);
    QApplication::setStartDragDistance(50);
    QApplication::setStartDragTime(1000);
    main_utils::set_cacert(main_utils::cacert_path());

    p.services = std::make_unique<threads::LauncherServices>();
    p.window = std::make_unique<gui::MainWindow>(*p.services);
    if (!p.window->init_ui())
        return -2;
    p.window->init_threads();
    const int exit_code = QApplication::exec();
    // The close stopped what it could; what still runs gets the rest of the close's time. The window,
    // the services and the application go only after the guard has released the pid file.
    p.deadline = p.window->shutdown_deadline().value_or(Clock::now() + UNCLOSED_BUDGET);
    p.stopped = p.window->finish(*p.deadline);
    return exit_code;
}

void end_app()
{
    AppParts& p = parts();
    if (p.window && !p.stopped) {
        p.deadline = Clock::now() + UNCLOSED_BUDGET;
        p.stopped = p.window->finish(*p.deadline);
    }
    if (p.stopped && !*p.stopped) {
        // A step that ignores the stop (a request waiting out its attempts, the game's own wait)
        // must not keep the launcher alive: the process ends without waiting for it.
        log()->warn("end_app: work still running at the end; the process ends without it");
        logging::shutdown();
        std::_Exit(0);
    }
    if (p.deadline) {
        // The teardown of what stopped is bounded too: the close's promise holds whatever it costs.
        std::thread([limit = *p.deadline + TEARDOWN_GRACE] {
            std::this_thread::sleep_until(limit);
            std::_Exit(0);
        }).detach();
    }
    p.window.reset();
    p.services.reset();
    p.app.reset();
}

} // namespace tw::app
