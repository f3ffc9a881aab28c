#include "gui/look/picture.h"

#include <QBitmap>
#include <QBrush>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QTransform>
#include <QWidget>

#include <cmath>

namespace tw::gui {

QPixmap load_picture(const QString& path)
{
    // The highest ratio of any screen: a window moved to the sharpest screen stays sharp, and on a 100 %
    // screen Qt draws the @2x picture down smoothly.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    if (ratio > 1.0) {
        const QFileInfo file(path);
        const QString sharp = file.path() + '/' + file.completeBaseName() + "@2x." + file.suffix();
        QPixmap pixmap;
        if (QFileInfo::exists(sharp) && pixmap.load(sharp)) {
            pixmap.setDevicePixelRatio(2.0);
            return pixmap;
        }
    }
    return QPixmap(path);
}

QSize logical_size(const QPixmap& pixmap)
{
    const qreal ratio = pixmap.devicePixelRatio();
    return {static_cast<int>(std::lround(pixmap.width() / ratio)),
            static_cast<int>(std::lround(pixmap.height() / ratio))};
}

bool set_window_background(QWidget& window, const QString& path)
{
    const QPixmap background = load_picture(path);
    if (background.isNull())
        return false;
    window.setFixedSize(logical_size(background));
    // A texture brush tiles the picture's pixels: an @2x picture is drawn at half its pixel size.
    QBrush brush(background);
    brush.setTransform(
        QTransform::fromScale(1 / background.devicePixelRatio(), 1 / background.devicePixelRatio()));
    QPalette palette = window.palette();
    palette.setBrush(QPalette::Active, QPalette::Window, brush);
    palette.setBrush(QPalette::Inactive, QPalette::Window, brush);
    window.setPalette(palette);
    // The shape in window pixels: the outline of the 1x drawing.
    window.setMask(QPixmap(path).mask());
    return true;
}

} // namespace tw::gui
