// The yes/no question: its count-down title, its answer on time-out, and what every way of ending it means.
#include "gui/common/ticker.h"
#include "gui/dialogs/message_box.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Ticks when the test says so; remembers whether the count-down was stopped after the box is gone.
struct HandClock
{
    bool active = false;
    int made = 0;
    class Ticker* current = nullptr;
};

class HandTicker final : public Ticker
{
public:
    explicit HandTicker(std::shared_ptr<HandClock> clock) : m_clock(std::move(clock))
    {
        m_clock->current = this;
    }
    ~HandTicker() override { m_clock->current = nullptr; }
    void start(std::chrono::milliseconds interval) override
    {
        QCOMPARE(interval.count(), 1000);
        m_clock->active = true;
    }
    void stop() override { m_clock->active = false; }
    bool isActive() const override { return m_clock->active; }

private:
    std::shared_ptr<HandClock> m_clock;
};

void fire(const HandClock& clock)
{
    if (clock.current && clock.active)
        emit clock.current->tick();
}

// Asks `question` with a 6 s count-down and runs `act` on the open box.
bool ask(const std::shared_ptr<HandClock>& clock, std::optional<int> timeout,
         const std::function<void(QuestionMessageBox*)>& act)
{
    const auto previous = tw::gui::set_ticker_factory([clock] {
        ++clock->made;
        return std::make_unique<HandTicker>(clock);
    });
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QuestionMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        act(box);
    });
    const bool answer = MessageBox::question(nullptr, "Update", "Download the update?", timeout);
    tw::gui::set_ticker_factory(previous);
    return answer;
}

} // namespace

class QuestionTest : public QObject
{
    Q_OBJECT
private slots:
    void countdown_titles_then_yes_when_time_runs_out()
    {
        auto clock = std::make_shared<HandClock>();
        QStringList titles;
        const bool answer = ask(clock, 6, [&](QuestionMessageBox* box) {
            for (int tick = 0; tick < 6; ++tick) {
                titles << box->windowTitle();
                fire(*clock);
            }
        });
        QVERIFY(answer);
        QCOMPARE(titles, QStringList({"Update (6)", "Update (5)", "Update (4)", "Update (3)", "Update (2)",
                                      "Update (1)"}));
        QVERIFY(!clock->active);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("expected");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("title-bar close") << "close" << false;
        // Ended by its owner, not by the player: no answer was given.
        QTest::newRow("hidden") << "hide" << false;
        QTest::newRow("rejected") << "reject" << false;
    }

    // Each way of ending the box at "(3)": the answer, and the count-down stops with it.
    void answers()
    {
        QFETCH(QString, action);
        QFETCH(bool, expected);
        auto clock = std::make_shared<HandClock>();
        QString title_when_answered;
        const bool answer = ask(clock, 6, [&](QuestionMessageBox* box) {
            fire(*clock);
            fire(*clock);
            fire(*clock);
            title_when_answered = box->windowTitle();
            if (action == "yes")
                box->yes_button()->click();
            else if (action == "no")
                box->no_button()->click();
            else if (action == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (action == "hide")
                box->hide();
            else if (action == "reject")
                box->reject();
            else
                box->close();
        });
        QCOMPARE(title_when_answered, QString("Update (3)"));
        QCOMPARE(answer, expected);
        QVERIFY(!clock->active);
    }

    // The application quits while the question is open (a session's end): the question's loop ends
    // with it, unanswered, which is no.
    void application_quit_is_no()
    {
        auto clock = std::make_shared<HandClock>();
        const bool answer = ask(clock, 6, [](QuestionMessageBox*) { QCoreApplication::quit(); });
        QVERIFY(!answer);
        // quit() outside the application's own loop leaves every later loop ending at once; running that
        // loop for a moment clears it for the tests that follow.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }

    // Enter answers with the default button: Yes on a counted question (what its count-down would
    // answer), No on any other; the default button shows the focus.
    void enter_answers_with_the_default()
    {
        for (const std::optional<int> timeout : {std::optional<int>(6), std::optional<int>()}) {
            auto clock = std::make_shared<HandClock>();
            bool focused = false;
            const bool answer = ask(clock, timeout, [&](QuestionMessageBox* box) {
                focused = box->defaultButton()->hasFocus() || box->focusWidget() == box->defaultButton();
                QTest::keyClick(box, Qt::Key_Return);
            });
            QCOMPARE(answer, timeout.has_value());
            QVERIFY(focused);
        }
    }

    void without_timeout_the_title_stays_and_nothing_counts()
    {
        auto clock = std::make_shared<HandClock>();
        QString title;
        const bool answer = ask(clock, std::nullopt, [&](QuestionMessageBox* box) {
            title = box->windowTitle();
            QVERIFY(!box->counting());
            QCOMPARE(box->defaultButton(), box->no_button());
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(title, QString("Update"));
        QCOMPARE(clock->made, 0);
        QVERIFY(!answer);
    }
};

QObject* make_question_test()
{
    return new QuestionTest;
}

#include "question_test.moc"
