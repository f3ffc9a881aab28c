// MainWindow's closing and hiding: the tray or the task bar, the question before an update is cancelled,
// the stop within the close's budget, the way back for a second start.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_detail.h"

#include "core/diagnostics/diag_thread.h"
#include "core/locale/catalogue.h"
#include "core/settings/settings_manager.h"
#include "core/workflow/game_thread.h"
#include "core/workflow/launcher_services.h"
#include "core/workflow/main_thread.h"
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/common/window_placement.h"
#include "gui/dialogs/message_box.h"
#include "gui/main_window/taskbar_status.h"
#include "gui/main_window/tray_icon.h"
#include "gui/main_window/window_lifecycle.h"
#include "platform/restore_request.h"

#include <QApplication>
#include <QCloseEvent>

#include <algorithm>
#include <cstdint>

namespace tw::gui {

using namespace main_window_detail;

void MainWindow::force_close()
{
    log()->info("[ui] force_close");
    _force_close = true;
    close();
}

void MainWindow::hide()
{
    if (settings_win)
        settings_win->hide();
    if (tray_icon)
        QMainWindow::hide();
    else
        showMinimized();
}

void MainWindow::on_show_hide()
{
    if (isHidden() || isMinimized())
        restore_from_tray();
    else
        hide();
}

void MainWindow::restore_from_tray()
{
    m_lifecycle->restore();
}

void MainWindow::close_action()
{
    const auto stored = m_services.settings().get("to_tray");
    const bool* value = stored.get_if<bool>();
    const bool to_tray = value ? *value : true;
    log()->info("[ui] close_action to_tray: {}", to_text(to_tray));
    // Without a tray, hide() minimises: the task bar shows the window again.
    if (to_tray)
        hide();
    else
        close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    log()->info("[ui] closeEvent: {}", event->spontaneous() ? "spontaneous" : "requested");
    if (m_lifecycle->closing()) {
        // Already closing (a second request from a nested loop): nothing more to do.
        event->accept();
        return;
    }
    auto state = get_state();
    if (!_force_close && is_update_state(state)) {
        log()->info("[ui] ask_cancel_update");
        const auto [title, text] = locale::MSG::cancel_update();
        QuestionMessageBox box(to_qstring(title), to_qstring(text), this);
        m_cancel_question = &box;
        const bool agreed = MessageBox::ask(box);
        m_cancel_question = nullptr;
        if (m_lifecycle->closing()) {
            // Closed meanwhile by another road (a session's end) while the question was open.
            event->accept();
            return;
        }
        if (!agreed) {
            event->ignore();
            restore_from_tray();
            return;
        }
        // The state may have moved on while the question was open.
        state = get_state();
    }
    accept_close(event, state);
}

void MainWindow::accept_close(QCloseEvent* event, std::optional<STATE> state)
{
    log()->info("[ui] accept_close");
    m_lifecycle->begin_close();
    if (is_state(state, STATE::UPDATE_GAME))
        set_state(STATE::UPDATE_GAME_ON_PAUSE);
    if (tray_icon)
        tray_icon->hide();
    // The taskbar's bar goes with the window, also from a dock that outlives it.
    delete m_taskbar;
    m_taskbar = nullptr;
    hide();
    stop_main_thread();
    stop_threads_and_processes();
    event->accept();
    QApplication::quit();
}

std::optional<std::chrono::steady_clock::time_point> MainWindow::shutdown_deadline() const
{
    return m_lifecycle->shutdown_deadline();
}

bool MainWindow::finish(std::chrono::steady_clock::time_point deadline)
{
    const auto left = [deadline] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<unsigned long>(std::max<std::int64_t>(ms.count(), 0));
    };
    const auto diagnostics = findChildren<threads::DiagThread*>();
    for (auto* diag : diagnostics)
        diag->request_stop();
    if (main_thread && main_thread->isRunning()) {
        main_thread->running = false;
        main_thread->wake();
    }
    bool ended = !main_thread || main_thread->wait(left());
    for (auto* diag : diagnostics)
        ended = diag->wait(left()) && ended;
    // The game runs on: it is the player's, and its thread only waits for it.
    if (game_thread && game_thread->isRunning())
        ended = false;
    return ended;
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isHidden())
        m_lifecycle->restore_requested();
}

bool MainWindow::nativeEventFilter(const QByteArray& event_type, void* message, long*)
{
    if (m_taskbar)
        m_taskbar->native_event(std::string_view(event_type.constData(), event_type.size()), message);
    if (!platform::is_restore_request(std::string_view(event_type.constData(), event_type.size()), message))
        return false;
    // A second start asks: what a window-state change of the hidden window does on Windows.
    m_lifecycle->restore_requested();
    return true;
}

} // namespace tw::gui
