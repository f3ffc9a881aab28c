/*
 * Turns a label into a link: a press anywhere on it opens the stored address, and setting the text
 * shrinks the label to that text. The news label takes its address from the URL manager once and
 * renews only its text in apply_locale.
 */
#include "gui/widgets/link_label.h"

#include "core/locale/catalogue.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/open_link.h"
#include "gui/common/qt_text.h"

#include <QMouseEvent>

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent)
{
    // Link texts come from servers: never let a label guess that they are markup.
    setTextFormat(Qt::PlainText);
}

void LinkLabel::setLink(const QString& link)
{
    m_link = link;
}

void LinkLabel::setText(const QString& text)
{
    QLabel::setText(text);
    // sizeHint() depends on the text, so the text has to be set first.
    setFixedSize(sizeHint());
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (!m_link.isEmpty())
        tw::gui::open_link(m_link);
    event->accept();
}

NewsLabel::NewsLabel(QWidget* parent) : LinkLabel(parent)
{
    setLink(tw::gui::to_qstring(tw::url_manager::UrlManager::existing().MORE_NEWS_URL));
    apply_locale();
}

void NewsLabel::apply_locale()
{
    setText(tw::gui::to_qstring(tw::locale::lc(tw::locale::STR::MORE_NEWS)));
}
