// The main window's life apart from what it shows: the time a close allows for stopping everything,
// the session's request to end, and the way back from the tray.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QSocketNotifier;
class QWidget;

namespace tw::gui {

class WindowLifecycle final : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    // From the close to the process's end: the workflow's stop, the transfers, the worker and whatever
    // still runs then share this.
    static constexpr std::chrono::milliseconds SHUTDOWN_BUDGET{2500};

    // `end_requested` runs on the event loop when the session asks the launcher to end.
    WindowLifecycle(QWidget& window, std::function<void()> end_requested);

    // The accepted close begins now; the budget runs from here.
    void begin_close();
    bool closing() const { return m_close_started.has_value(); }
    // `wanted`, or what is left of the budget when closing (never below zero).
    std::chrono::milliseconds stop_wait(std::chrono::milliseconds wanted) const;
    // The end of the budget; no value before a close.
    std::optional<Clock::time_point> shutdown_deadline() const;

    // Shown normally, active and centred: the answer to a second start while hidden in the tray.
    void restore();
    // The same for a second start's request, queued to the event loop.
    void restore_requested();

    // From here on the session's request to end (a termination signal) reaches `end_requested`.
    void watch_termination_requests();

private:
    QWidget& m_window;
    std::function<void()> m_end_requested;
    bool m_restore_pending = false;
    QSocketNotifier* m_termination = nullptr;
    // When the accepted close began; no value while the window lives on.
    std::optional<Clock::time_point> m_close_started;
};

} // namespace tw::gui
