/*
 * Shows pictures as links that change strength under the mouse. Each label owns one opacity
 * effect, which enter and leave events switch between the two values given at construction.
 * Loading a picture also resizes the label to it.
 */
#include "gui/widgets/image_label.h"

#include "gui/look/locale_picture.h"
#include "gui/look/picture.h"

#include <QGraphicsOpacityEffect>

ImageLabel::ImageLabel(const QString& url, qreal leave_opacity, qreal enter_opacity, QWidget* parent)
    : LinkLabel(parent), m_effect(new QGraphicsOpacityEffect(this)), m_leave_opacity(leave_opacity),
      m_enter_opacity(enter_opacity)
{
    setLink(url);
    setCursor(Qt::PointingHandCursor);
    m_effect->setOpacity(leave_opacity);
    // The label takes ownership of the effect, and setting another one would delete it, leaving
    // m_effect dangling.
    setGraphicsEffect(m_effect);
    show();
}

void ImageLabel::load_image(const QString& path)
{
    m_pixmap = tw::gui::load_picture(path);
    setPixmap(m_pixmap);
    // Fixed anew on each load, so the label follows the width of another language's picture.
    setFixedSize(tw::gui::logical_size(m_pixmap));
}

qreal ImageLabel::opacity() const
{
    return m_effect->opacity();
}

QSize ImageLabel::sizeHint() const
{
    return size();
}

void ImageLabel::enterEvent(QEvent* event)
{
    m_effect->setOpacity(m_enter_opacity);
    LinkLabel::enterEvent(event);
}

void ImageLabel::leaveEvent(QEvent* event)
{
    m_effect->setOpacity(m_leave_opacity);
    LinkLabel::leaveEvent(event);
}

// Bright enough to read as a button, not as a disabled one; full strength under the mouse.
FooterIcon::FooterIcon(const QString& icon_path, const QString& url, QWidget* parent)
    : ImageLabel(url, 0.6, 1.0, parent)
{
    load_image(icon_path);
}

HeaderIcon::HeaderIcon(std::string icon_name, const QString& url, QWidget* parent)
    : ImageLabel(url, 0.75, 1.0, parent), m_icon_name(std::move(icon_name))
{
    apply_locale();
}

void HeaderIcon::apply_locale()
{
    // Without a picture for the name, the label keeps what it shows.
    if (const auto path = tw::gui::localised_picture(m_icon_name))
        load_image(*path);
}
