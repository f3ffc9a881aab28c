#include "gui/widgets/progress_widgets.h"

#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"

#include <string>

LabelStatus::LabelStatus(QWidget* parent) : QLabel(parent)
{
    setFixedSize(700, 20);
}

QString LabelStatus::with_link_colour(const QString& text)
{
    // The toolkit's link blue is unreadable on the dark window, and neither the style sheet nor the
    // palette reaches the links of a label's rich text: the colour goes into the links themselves.
    QString coloured = text;
    coloured.replace("<a ", "<a style=\"color: #B6926E;\" ");
    return coloured;
}

void LabelStatus::setText(const QString& text)
{
    QLabel::setText(with_link_colour(text));
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setFixedSize(650, 22);
    setRange(0, 100);
    setFormat(QString());
}

ProgressBarUpdater::ProgressBarUpdater(QWidget* parent) : ProgressBar(parent), label(new LabelStatus(this))
{
    label->move(5, 0);
}

void ProgressBarUpdater::setValue(int val)
{
    QProgressBar::setValue(val);
    const std::string value = std::to_string(val);
    label->setText(tw::gui::to_qstring(
        tw::locale::fill_placeholders("{}: {}%", {tw::locale::lc(tw::locale::STR::UPDATER), value})));
}
