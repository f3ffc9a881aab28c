// Creation and configuration of the Qt application.
#include "app/app_loop.h"

#include "app/qt_log_bridge.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/main_utils.h"
#include "core/workflow/launcher_services.h"
#include "gui/look.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>

#include <filesystem>

namespace tw::app {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("main");
    return logger;
}

QString to_qstring(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

int app_loop(int& argc, char** argv)
{
    install_qt_log_bridge();
    const auto& path = config::PATH();

    // The entry point has set the application name to the window class before the guard ran.
    QApplication app(argc, argv);
    // Hiding the main window to the tray must not end the program; only an explicit quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(to_qstring(path.ICON_PATH)));

    if (!main_utils::verify_launcher_name()) {
        log()->critical("Invalid launcher name: {}", path.EXE_FILENAME);
        return -1;
    }
    gui::install_look(app);
    QApplication::setStartDragDistance(50);
    QApplication::setStartDragTime(1000);
    main_utils::set_cacert(main_utils::cacert_path());

    threads::LauncherServices services;
    gui::MainWindow main_window(services);
    if (!main_window.init_ui())
        return -2;
    main_window.init_threads();
    return QApplication::exec();
}

} // namespace tw::app
