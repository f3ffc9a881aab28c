/*
 * Draws buttons from picture strips instead of the platform's button look. Tiles are cut by the
 * button's own size, so that size is fixed before a strip is loaded. Mouse enter and leave events
 * flip a flag and request a repaint, which picks the tile.
 */
#include "gui/widgets/image_button.h"

#include "gui/look/locale_picture.h"
#include "gui/look/picture.h"

#include <QPainter>

ImageButton::ImageButton(int w, int h, QWidget* parent) : QPushButton(parent)
{
    setFixedSize(w, h);
}

QPixmap ImageButton::tile(const QPixmap& strip, int k) const
{
    // The strip's pixels per window pixel: 2 for an @2x strip.
    const qreal ratio = strip.devicePixelRatio();
    // For tile 2 of a 129 x 43 button at ratio 2, the cut starts at 1 * 129 * 2 = 258 and takes
    // 258 x 86 strip pixels, drawn as 129 x 43.
    QPixmap picture =
        strip.copy(QRectF((k - 1) * width() * ratio, 0, width() * ratio, height() * ratio).toRect());
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void ImageButton::load_image(const QString& path)
{
    m_strip = tw::gui::load_picture(path);
    m_normal = tile(m_strip, 1);
    m_hover = tile(m_strip, 2);
}

QSize ImageButton::sizeHint() const
{
    return size();
}

void ImageButton::paintEvent(QPaintEvent*)
{
    const QPixmap& picture = m_hovered ? m_hover : m_normal;
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

void ImageButton::enterEvent(QEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

HeaderButton::HeaderButton(const QString& icon_path, QWidget* parent) : ImageButton(24, 24, parent)
{
    load_image(icon_path);
}

DownloadButton::DownloadButton(const QString& icon_path, QWidget* parent) : ImageButton(129, 43, parent)
{
    load_image(icon_path);
}

PlayButton::PlayButton(std::string icon_name, QWidget* parent)
    : ImageButton(129, 43, parent), m_icon_name(std::move(icon_name))
{
    apply_locale();
}

void PlayButton::load_image(const QString& path)
{
    ImageButton::load_image(path);
    // The base call must come first, as it fills m_strip.
    m_disabled = tile(m_strip, 3);
}

void PlayButton::apply_locale()
{
    // Without a picture for the name, the current tiles stay.
    if (const auto path = tw::gui::localised_picture(m_icon_name)) {
        load_image(*path);
        repaint();
    }
}

void PlayButton::paintEvent(QPaintEvent* event)
{
    if (isEnabled()) {
        ImageButton::paintEvent(event);
        return;
    }
    if (m_disabled.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_disabled);
}
