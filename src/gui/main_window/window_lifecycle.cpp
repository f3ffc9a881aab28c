#include "gui/main_window/window_lifecycle.h"

#include "core/logging/log.h"
#include "gui/common/window_placement.h"
#include "platform/termination_signal.h"

#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>

namespace tw::gui {
namespace {

logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.main_window");
    return logger;
}

} // namespace

WindowLifecycle::WindowLifecycle(QWidget& window, std::function<void()> end_requested)
    : QObject(&window), m_window(window), m_end_requested(std::move(end_requested))
{}

void WindowLifecycle::begin_close()
{
    m_close_started = Clock::now();
}

std::chrono::milliseconds WindowLifecycle::stop_wait(std::chrono::milliseconds wanted) const
{
    // Closing: what the pause took already counts.
    if (!m_close_started)
        return wanted;
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*m_close_started +
                                                                            SHUTDOWN_BUDGET - Clock::now()),
                      std::chrono::milliseconds(0), wanted);
}

std::optional<WindowLifecycle::Clock::time_point> WindowLifecycle::shutdown_deadline() const
{
    if (!m_close_started)
        return std::nullopt;
    return *m_close_started + SHUTDOWN_BUDGET;
}

void WindowLifecycle::restore()
{
    // Placed while still hidden: the map request carries the final position, so no later move races
    // the window manager's placement of a window it takes on anew after the tray withdrew it.
    centre_on_screen(m_window);
    m_window.setWindowState(
        (m_window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) |
        Qt::WindowActive);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void WindowLifecycle::restore_requested()
{
    // Not from inside the toolkit's own dispatch (the native event filter, a state change under way):
    // the window is shown from the event loop once that event is done, and a burst of requests shows it
    // once.
    if (m_restore_pending)
        return;
    m_restore_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_restore_pending = false;
            restore();
            log()->info("[ui] Shown first window from tray");
        },
        Qt::QueuedConnection);
}

void WindowLifecycle::watch_termination_requests()
{
    const int fd = platform::termination_request_fd();
    if (fd < 0)
        return;
    m_termination = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_termination, &QSocketNotifier::activated, this, [this] {
        platform::clear_termination_requests();
        log()->info("[ui] The session asks the launcher to end");
        m_end_requested();
    });
}

} // namespace tw::gui
