// Picture links under an opacity effect that brightens while the mouse is over them.
#pragma once

#include "gui/widgets/link_label.h"

#include <QPixmap>

#include <string>

class QGraphicsOpacityEffect;

class ImageLabel : public LinkLabel
{
    Q_OBJECT
public:
    ImageLabel(const QString& url, qreal leave_opacity, qreal enter_opacity, QWidget* parent = nullptr);

    // Shows the picture at `path` and takes its size; a missing file leaves the label empty.
    void load_image(const QString& path);
    qreal opacity() const;
    QSize sizeHint() const override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_pixmap;
    QGraphicsOpacityEffect* m_effect;
    qreal m_leave_opacity;
    qreal m_enter_opacity;
};

// A community link of the news panel: a fixed picture, quiet until pointed at.
class FooterIcon : public ImageLabel
{
    Q_OBJECT
public:
    FooterIcon(const QString& icon_path, const QString& url, QWidget* parent = nullptr);
};

// A header link whose picture follows the language.
class HeaderIcon : public ImageLabel, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    HeaderIcon(std::string icon_name, const QString& url, QWidget* parent = nullptr);
    void apply_locale() override;

private:
    std::string m_icon_name;
};
