#include "gui/common/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tw::gui {

QPoint clamped_position(const QRect& frame, const QRect& area)
{
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    return {x, y};
}

void centre_on_screen(QWidget& window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // A window larger than the screen (a high scale on a small screen) keeps its header on it.
    window.move(clamped_position(frame, screen->availableGeometry()));
}

void centre_on(QWidget& window, const QWidget& owner)
{
    const QRect owner_frame = owner.frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(owner_frame.center());
    if (!screen)
        screen = owner.screen();
    QRect frame = window.frameGeometry();
    frame.moveCenter(owner_frame.center());
    window.move(screen ? clamped_position(frame, screen->availableGeometry()) : frame.topLeft());
}

void belong_to(QWidget& window, const QWidget& owner)
{
    QWidget* owner_window = owner.window();
    // Native handles exist from here on; the transient link is what the window manager reads.
    window.winId();
    owner_window->winId();
    if (window.windowHandle() && owner_window->windowHandle())
        window.windowHandle()->setTransientParent(owner_window->windowHandle());
}

} // namespace tw::gui
