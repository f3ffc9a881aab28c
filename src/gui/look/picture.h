// The launcher's pictures at the screen's scale: res/ holds each one twice, name.png and the same drawing
// at twice the pixels, name@2x.png.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

namespace tw::gui {

// The picture at `path`, or its @2x drawing (with a device pixel ratio of 2) where a screen is scaled
// above 100 %: the window scales with the system, and a 1x picture scaled up would be blurred.
QPixmap load_picture(const QString& path);

// The size a picture takes in the window, whatever its pixels.
QSize logical_size(const QPixmap& pixmap);

// Gives `window` the picture at `path` as its background, its size and its shape (the picture's
// transparent corners are cut off). False when the picture cannot be read.
bool set_window_background(QWidget& window, const QString& path);

} // namespace tw::gui
