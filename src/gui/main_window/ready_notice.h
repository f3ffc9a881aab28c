// The tray's word that the game is ready to play: when an update, or a check of the game files the
// player asked for, ends ready while the window is hidden in the tray. Clicking the message asks for
// the window back.
#pragma once

#include "core/locale/states.h"

#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace tw::gui {

class ReadyNotice final : public QObject
{
    Q_OBJECT

public:
    // `window` is the main window: hidden means in the tray.
    ReadyNotice(QSystemTrayIcon& tray, const QWidget& window, QObject* parent = nullptr);

    void state_changed(locale::STATE state);

signals:
    // The message has gone to the tray, in the language of the moment.
    void shown(const QString& title, const QString& text);
    // The player clicked it.
    void restore_requested();

private:
    QSystemTrayIcon& m_tray;
    const QWidget& m_window;
    // An update or a check the player asked for is under way.
    bool m_awaited = false;
};

} // namespace tw::gui
