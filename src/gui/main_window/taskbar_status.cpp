#include "gui/main_window/taskbar_status.h"

#include <algorithm>

namespace tw::gui {
namespace {

using locale::STATE;
using platform::TaskbarMode;

// The states in which the window shows its overall bar.
bool shows_bar(STATE state)
{
    return state == STATE::DOWNLOAD_LAUNCHER || state == STATE::VERIFY_GAME_VERSION ||
           state == STATE::FORCE_VERIFY_GAME_VERSION || state == STATE::UPDATE_GAME;
}

// The states the window reports as failures: the player has to act, or the run has stopped.
bool is_failure(STATE state)
{
    return state == STATE::CRITICAL_ERROR || state == STATE::FILEACCESS_ERROR ||
           state == STATE::FAILED_SERVER_ACCESS || state == STATE::FAILED_VERIFY_SSL;
}

} // namespace

TaskbarStatus::TaskbarStatus(std::unique_ptr<platform::TaskbarProgress> taskbar, QObject* parent,
                             std::chrono::milliseconds min_interval)
    : QObject(parent), m_taskbar(std::move(taskbar)), m_min_interval(min_interval)
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &TaskbarStatus::send);
}

TaskbarStatus::~TaskbarStatus()
{
    if (m_sent && m_sent->mode != TaskbarMode::none)
        m_taskbar->show({});
}

void TaskbarStatus::state_changed(STATE state)
{
    // A bar that appears starts empty; a pause or a failure keeps it where the work stopped.
    if (state != STATE::UPDATE_GAME_ON_PAUSE && !is_failure(state))
        m_fraction = 0;
    m_state = state;
    request(wanted());
}

void TaskbarStatus::progress_shown(STATE state, int percent)
{
    // A report of a state the window has left (the queue's tail) moves no bar.
    if (!shows_bar(state) || state != m_state)
        return;
    m_fraction = std::clamp(percent, 0, 100) / 100.0;
    request(wanted());
}

void TaskbarStatus::native_event(std::string_view event_type, const void* message)
{
    m_taskbar->native_event(event_type, message);
}

platform::TaskbarState TaskbarStatus::wanted() const
{
    if (shows_bar(m_state))
        return {TaskbarMode::normal, m_fraction};
    if (m_state == STATE::UPDATE_GAME_ON_PAUSE)
        return {TaskbarMode::paused, m_fraction};
    // A failure with no work under way fills the bar, so its colour shows at all.
    if (is_failure(m_state))
        return {TaskbarMode::error, m_fraction > 0 ? m_fraction : 1.0};
    return {};
}

void TaskbarStatus::request(const platform::TaskbarState& state)
{
    m_pending = state;
    if (m_sent && *m_sent == state) {
        m_later.stop();
        return;
    }
    const auto since = std::chrono::milliseconds(m_since_sent.isValid() ? m_since_sent.elapsed() : 0);
    if (!m_sent || m_sent->mode != state.mode || since >= m_min_interval) {
        send();
        return;
    }
    if (!m_later.isActive())
        m_later.start(m_min_interval - since);
}

void TaskbarStatus::send()
{
    m_later.stop();
    if (m_sent && *m_sent == m_pending)
        return;
    m_taskbar->show(m_pending);
    m_sent = m_pending;
    m_since_sent.start();
}

} // namespace tw::gui
