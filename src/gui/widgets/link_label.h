// Labels that open a web page when pressed. Widget classes live in the global namespace: the style
// sheet selects them by their bare class names.
#pragma once

#include "core/locale/locale_manager.h"

#include <QLabel>

class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    void setLink(const QString& link);
    const QString& link() const { return m_link; }

    // Sets the text and fixes the size to it, so only the text itself reacts to the mouse.
    void setText(const QString& text);

protected:
    // Any button opens the link; the press goes no further (it never starts a window drag).
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_link;
};

// "MORE NEWS..." in the current language, linked to the news page.
class NewsLabel : public LinkLabel, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    explicit NewsLabel(QWidget* parent = nullptr);
    void apply_locale() override;
};
