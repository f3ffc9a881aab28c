#include "gui/dialogs/message_box.h"

#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/common/widgets_log.h"
#include "gui/dialogs/dialog_look.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QPushButton>

namespace {

QString counted_title(const QString& title, int seconds)
{
    return QString("%1 (%2)").arg(title).arg(seconds);
}

} // namespace

QuestionMessageBox::QuestionMessageBox(const QString& title, const QString& text, QWidget* parent,
                                       std::optional<int> timeout, std::unique_ptr<Ticker> ticker)
    : QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent)
{
    using tw::gui::to_qstring;
    using tw::locale::lc;
    tw::gui::dress_dialog(*this);
    m_yes = addButton(to_qstring(lc(tw::locale::STR::YES)), QMessageBox::YesRole);
    m_no = addButton(to_qstring(lc(tw::locale::STR::NO)), QMessageBox::NoRole);
    // Enter answers a counted question as its count-down would, only sooner; any other question keeps No
    // as its default, so that a reflex Enter never accepts an unverified certificate or a restart.
    setDefaultButton(timeout ? m_yes : m_no);
    setEscapeButton(m_no);

    if (timeout) {
        m_title = title;
        m_seconds_left = *timeout;
        setWindowTitle(counted_title(m_title, m_seconds_left));
        m_ticker = ticker ? std::move(ticker) : tw::gui::make_ticker();
        connect(m_ticker.get(), &Ticker::tick, this, &QuestionMessageBox::change_title);
        // A click ends the box without a close event; the count-down ends with it.
        connect(this, &QDialog::finished, m_ticker.get(), &Ticker::stop);
        m_ticker->start(std::chrono::milliseconds(1000));
    }
}

QuestionMessageBox::~QuestionMessageBox() = default;

bool QuestionMessageBox::counting() const
{
    return m_ticker && m_ticker->isActive();
}

void QuestionMessageBox::change_title()
{
    --m_seconds_left;
    if (m_seconds_left <= 0) {
        m_time_is_over = true;
        close();
        return;
    }
    setWindowTitle(counted_title(m_title, m_seconds_left));
}

void QuestionMessageBox::closeEvent(QCloseEvent* event)
{
    tw::gui::widgets_log()->info("[ui] question closeEvent. time_is_over: {}", m_time_is_over);
    if (m_ticker)
        m_ticker->stop();
    if (m_time_is_over) {
        // The run's result 0 is the answer of the first button, Yes.
        setResult(0);
        event->accept();
        return;
    }
    // A message box closes through its escape button: No.
    QMessageBox::closeEvent(event);
}

// A box with one button, its text in the player's language (Qt's own "OK" is English everywhere).
void QuestionMessageBox::hideEvent(QHideEvent* event)
{
    if (m_ticker)
        m_ticker->stop();
    QMessageBox::hideEvent(event);
}

QMessageBox::StandardButton MessageBox::one_button(QMessageBox::Icon icon, QWidget* parent,
                                                   const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    tw::gui::dress_dialog(box);
    box.button(QMessageBox::Ok)->setText(tw::gui::to_qstring(tw::locale::lc(tw::locale::STR::OK)));
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& title,
                                                    const QString& text)
{
    return one_button(QMessageBox::Information, parent, title, text);
}

QMessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    return one_button(QMessageBox::Warning, parent, title, text);
}

QMessageBox::StandardButton MessageBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    return one_button(QMessageBox::Critical, parent, title, text);
}

bool MessageBox::question(QWidget* parent, const QString& title, const QString& text,
                          std::optional<int> timeout)
{
    QuestionMessageBox box(title, text, parent, timeout);
    return ask(box);
}

bool MessageBox::ask(QuestionMessageBox& box)
{
    const int result = box.exec();
    // The run's result starts at 0, Yes's code: a loop ended from outside (an application quit, the box
    // hidden or rejected) would read as yes. Only the Yes button or the count-down agree.
    const QAbstractButton* clicked = box.clickedButton();
    const bool is_agree = box.time_is_over() || (clicked && clicked == box.yes_button());
    tw::gui::widgets_log()->info("[user] question clickedButton: {}, result: {}, is_agree: {}",
                                 clicked ? clicked->text().toStdString() : std::string("None"), result,
                                 is_agree);
    return is_agree;
}
