// Every dialog of the launcher, among them the yes/no question that answers yes when its count-down
// runs out.
#pragma once

#include <QMessageBox>

#include <memory>
#include <optional>

class Ticker;

class QuestionMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    // With `timeout` (whole seconds) the title counts down "title (6)" ... "title (1)" and the box closes
    // itself, answering yes. `ticker` drives the count-down; by default the clock, once a second.
    QuestionMessageBox(const QString& title, const QString& text, QWidget* parent = nullptr,
                       std::optional<int> timeout = std::nullopt, std::unique_ptr<Ticker> ticker = nullptr);
    ~QuestionMessageBox() override;

    QPushButton* yes_button() const { return m_yes; }
    QPushButton* no_button() const { return m_no; }
    bool time_is_over() const { return m_time_is_over; }
    // Whether the count-down is still running.
    bool counting() const;

public slots:
    void change_title();

protected:
    void closeEvent(QCloseEvent* event) override;
    // However the box goes (hidden by its owner included), its count-down goes with it.
    void hideEvent(QHideEvent* event) override;

private:
    QPushButton* m_yes;
    QPushButton* m_no;
    std::unique_ptr<Ticker> m_ticker;
    QString m_title;
    int m_seconds_left = 0;
    bool m_time_is_over = false;
};

// Static, modal dialogs.
class MessageBox
{
public:
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                                   const QString& text);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text);
    // True for Yes and for a count-down that ran out; false for No, Escape or closing the box.
    static bool question(QWidget* parent, const QString& title, const QString& text,
                         std::optional<int> timeout = std::nullopt);
    // Runs `box` modally and answers as question() does; for a caller that must reach the open box.
    static bool ask(QuestionMessageBox& box);

private:
    static QMessageBox::StandardButton one_button(QMessageBox::Icon icon, QWidget* parent,
                                                  const QString& title, const QString& text);
};
