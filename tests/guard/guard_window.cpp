// A launcher stand-in for the guard's tests, until the main window can be started in them: the real
// guard around a minimal window of the launcher's title and class. Installed under the launcher's file
// name it is a launcher to the guard. It answers the restore message as the main window does, and
// takes commands on its standard input:
//   hide       hide the window (to the tray, when started with --tray)
//   children   start two children, one of which ignores SIGTERM; prints "children <pid> <pid>"
//   restart P  start the launcher executable P with "--restarted", as the settings window does; prints
//              "restarted"
//   quit       end the application loop
// It prints "ready <window id>" once its window is up (and its tray icon, with --tray), "restored"
// when the restore message arrived. With --decoy it is a plain window of another program instead.
#include "base/launcher_window.h"
#include "core/config/command_parser.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/main_utils.h"
#include "core/startup/update_launcher_utils.h"
#include "platform/child_process.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tw;

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

xcb_atom_t restore_atom()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto name = RESTORE_MESSAGE_ATOM;
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    xcb_disconnect(connection);
    return atom;
}

class RestoreFilter : public QAbstractNativeEventFilter
{
public:
    RestoreFilter(QWidget& window, xcb_atom_t atom) : m_window(window), m_atom(atom) {}

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type != m_atom)
            return false;
        m_window.showNormal();
        m_window.raise();
        m_window.activateWindow();
        say("restored");
        return true;
    }

private:
    QWidget& m_window;
    xcb_atom_t m_atom;
};

// Lines of standard input, handed to the GUI thread.
void read_commands(std::function<void(std::string)> handle)
{
    std::thread([handle] {
        for (std::string line; std::getline(std::cin, line);)
            QMetaObject::invokeMethod(
                qApp, [handle, line] { handle(line); }, Qt::QueuedConnection);
    }).detach();
}

std::unique_ptr<platform::ChildProcess> start_child(std::vector<std::string> argv)
{
    return std::make_unique<platform::ChildProcess>(
        platform::ChildOptions{.argv = std::move(argv), .quiet = true});
}

int window_loop(int& argc, char** argv, bool tray_wanted, const QString& title)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QApplication::setWindowIcon(QIcon(pixmap));

    QWidget window;
    window.setWindowTitle(title);
    window.resize(320, 200);
    RestoreFilter filter(window, restore_atom());
    app.installNativeEventFilter(&filter);
    QSystemTrayIcon tray{QIcon(pixmap)};

    std::vector<std::unique_ptr<platform::ChildProcess>> children;
    read_commands([&](const std::string& command) {
        if (command == "hide") {
            window.hide();
        } else if (command == "children") {
            children.push_back(start_child({platform::find_program("sleep").string(), "1000"}));
            children.push_back(start_child({"/bin/sh", "-c", "trap '' TERM; exec sleep 1000"}));
            say("children " + std::to_string(children[0]->pid()) + " " + std::to_string(children[1]->pid()));
        } else if (command.rfind("restart ", 0) == 0) {
            update_launcher_utils::restart_launcher({command.substr(8)});
            say("restarted");
        } else if (command == "quit") {
            QApplication::quit();
        }
    });

    window.show();
    window.activateWindow();
    // The tray (when wanted) may come up after us: wait for it before saying we are ready.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (tray_wanted && !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        if (tray_wanted)
            tray.show();
        ready.stop();
        say("ready " + std::to_string(window.winId()));
    });
    ready.start(50);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (command_parser::has_key(args, "--decoy"))
        return window_loop(argc, argv, false, "Another program");

    logging::setup({config::PATH().LOG_PATH});
    QCoreApplication::setApplicationName(QString::fromUtf8(LAUNCHER_WINDOW_CLASS.data()));
    const bool tray = command_parser::has_key(args, "--tray");
    main_utils::check_run_launcher(
        [&] { return window_loop(argc, argv, tray, QString::fromUtf8(config::LAUNCHER_NAME.data())); },
        command_parser::is_restarted(args));
    logging::shutdown();
    return 0;
}
