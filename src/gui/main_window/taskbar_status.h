// The taskbar button's progress, following what the main window shows: the overall bar while the
// launcher downloads or checks, the same bar paused or failed, nothing when ready or idle.
#pragma once

#include "core/locale/states.h"
#include "platform/taskbar_progress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace tw::gui {

class TaskbarStatus final : public QObject
{
    Q_OBJECT

public:
    // Reports come many times a second; the button follows a change of kind at once and a new value at
    // most this often (the last value always arrives).
    static constexpr std::chrono::milliseconds MIN_INTERVAL{250};

    explicit TaskbarStatus(std::unique_ptr<platform::TaskbarProgress> taskbar, QObject* parent = nullptr,
                           std::chrono::milliseconds min_interval = MIN_INTERVAL);
    // Clears the button: a dock would otherwise keep the bar of a launcher that has ended.
    ~TaskbarStatus() override;

    // The window's state changed; a bar that appears starts empty, as the window's own does.
    void state_changed(locale::STATE state);
    // A progress report: `percent` of the overall bar, in `state` (the state last changed to).
    void progress_shown(locale::STATE state, int percent);
    // A native event of the window, for the platform's taskbar.
    void native_event(std::string_view event_type, const void* message);

private:
    platform::TaskbarState wanted() const;
    void request(const platform::TaskbarState& state);
    void send();

    std::unique_ptr<platform::TaskbarProgress> m_taskbar;
    std::chrono::milliseconds m_min_interval;
    locale::STATE m_state = locale::STATE::UNDEFINED;
    // Where the bar stands: kept through a pause or a failure.
    double m_fraction = 0;
    platform::TaskbarState m_pending;
    std::optional<platform::TaskbarState> m_sent;
    QElapsedTimer m_since_sent;
    QTimer m_later;
};

} // namespace tw::gui
