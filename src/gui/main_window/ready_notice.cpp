/*
 * Turns the run of workflow states into a single tray message. An update or a forced check arms
 * m_awaited, and the next CAN_PLAY disarms it, showing the message only if the window is hidden.
 * It relies on its owner to pass on the state changes in the order they happen.
 */
#include "gui/main_window/ready_notice.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"

#include <QSystemTrayIcon>
#include <QWidget>

namespace tw::gui {

using locale::STATE;

// The tray icon and the window are held by reference, so both must outlive this object.
ReadyNotice::ReadyNotice(QSystemTrayIcon& tray, const QWidget& window, QObject* parent)
    : QObject(parent), m_tray(tray), m_window(window)
{
    // The signal belongs to the icon, so a click on any message it shows asks for the window back.
    connect(&m_tray, &QSystemTrayIcon::messageClicked, this, &ReadyNotice::restore_requested);
}

void ReadyNotice::state_changed(STATE state)
{
    switch (state) {
    case STATE::UPDATE_GAME:
    case STATE::FORCE_VERIFY_GAME_VERSION:
        m_awaited = true;
        break;
    // The run stopped short of ready: nothing to announce until the next update.
    case STATE::UNDEFINED:
    case STATE::CRITICAL_ERROR:
    case STATE::FILEACCESS_ERROR:
        m_awaited = false;
        break;
    case STATE::CAN_PLAY:
        if (m_awaited && m_window.isHidden()) {
            const QString title = to_qstring(config::LAUNCHER_NAME);
            const QString text = to_qstring(locale::lc(locale::STR::GAME_READY_TO_PLAY));
            m_tray.showMessage(title, text, QSystemTrayIcon::Information);
            emit shown(title, text);
        }
        // Disarmed even when the window was visible and nothing was shown, so a later CAN_PLAY
        // does not announce an old update.
        m_awaited = false;
        break;
    // Other states, a paused update among them, leave the flag as it is.
    default:
        break;
    }
}

} // namespace tw::gui
