// Where the launcher's windows open: inside the screen's available area, the secondary windows over
// the main one.
#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace tw::gui {

// The top-left corner that puts `frame` inside `area` with the least movement. A frame larger than the
// area keeps its top-left corner inside it: the header controls sit there.
QPoint clamped_position(const QRect& frame, const QRect& area);

// Moves `window` to the centre of the primary screen's available area, clamped to it.
void centre_on_screen(QWidget& window);

// Moves `window` so that it is centred on `owner`, on the owner's screen, clamped to that screen's
// available area.
void centre_on(QWidget& window, const QWidget& owner);

// Makes the window manager treat `window` as belonging to `owner`: kept above it, minimised with it and
// left out of the task list.
void belong_to(QWidget& window, const QWidget& owner);

} // namespace tw::gui
