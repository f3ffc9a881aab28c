// The taskbar button follows the window's states (a recording stand-in takes the place of the desktop's
// taskbar, which the offscreen platform lacks), and the tray says the game is ready only to a player
// whose window is in the tray.
#include "gui_fixture.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "core/workflow/workflow_progress.h" // STATE as a test data type
#include "gui/common/qt_text.h"
#include "gui/main_window/ready_notice.h"
#include "gui/main_window/taskbar_status.h"

#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

using tw::locale::STATE;
using tw::platform::TaskbarMode;
using tw::platform::TaskbarState;

namespace {

// A state change (percent < 0) or a progress report of the window.
struct Event
{
    STATE state;
    // A negative value marks a state change, so an event written with the state alone is one. Zero
    // is a real report, as in {STATE::CAN_PLAY, 0}.
    int percent = -1;
};

// Records each state the button is told to show, in order. TaskbarStatus owns the recorder, so the
// list lives outside it and can still be read once the status is gone.
class RecordingTaskbar final : public tw::platform::TaskbarProgress
{
public:
    explicit RecordingTaskbar(std::vector<TaskbarState>& shown) : m_shown(shown) {}
    void show(const TaskbarState& state) override { m_shown.push_back(state); }
    void native_event(std::string_view, const void*) override {}

private:
    // Only a reference: the vector has to outlive the status that owns this recorder, which is why
    // the tests declare it first.
    std::vector<TaskbarState>& m_shown;
};

QString mode_name(TaskbarMode mode)
{
    // There is no default branch, so a compiler that checks switches can point out a mode added
    // later. The return after the switch serves none and gives every path a value.
    switch (mode) {
    case TaskbarMode::normal:
        return "normal";
    case TaskbarMode::paused:
        return "paused";
    case TaskbarMode::error:
        return "error";
    case TaskbarMode::none:
        break;
    }
    return "none";
}

// The kinds the button went through, a run of the same kind once: "none normal paused".
QString kinds(const std::vector<TaskbarState>& shown)
{
    // Only neighbours are compared, so a kind that comes back later is listed again: normal,
    // normal, paused, normal gives "normal paused normal". Fractions are dropped here and checked
    // through the last state instead.
    QStringList names;
    for (const auto& state : shown)
        if (names.isEmpty() || names.back() != mode_name(state.mode))
            names << mode_name(state.mode);
    return names.join(' ');
}

// Replays the events in order without returning to the event loop, so no timer of the status can
// fire between two of them.
void feed(tw::gui::TaskbarStatus& status, const QVector<Event>& events)
{
    for (const Event& event : events) {
        if (event.percent < 0)
            status.state_changed(event.state);
        else
            status.progress_shown(event.state, event.percent);
    }
}

} // namespace

// Qt Test stores column values as QVariant, which needs these declarations for the types and for a
// QVector of them. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(TaskbarState)

class TaskbarTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonFollowsTheWindow_data()
    {
        // Each row gives the events, the run of kinds expected from them, and the exact state the
        // button must end on. Percentages turn into fractions, so a report of 55 ends as 0.55.
        QTest::addColumn<QVector<Event>>("events");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<TaskbarState>("last");

        // Entering the download state with no percentage; the rows use it both for a first start
        // and for a resume or retry. In the first row, checking shows normal, the question to the
        // player clears the button, and the download brings normal back.
        const Event update{STATE::UPDATE_GAME};
        QTest::newRow("download") << QVector<Event>{{STATE::VERIFY_GAME_VERSION},
                                                    {STATE::ASK_UPDATE_GAME},
                                                    update,
                                                    {STATE::UPDATE_GAME, 10},
                                                    {STATE::UPDATE_GAME, 55}}
                                  << "normal none normal" << TaskbarState{TaskbarMode::normal, 0.55};
        QTest::newRow("launcher download")
            << QVector<Event>{{STATE::DOWNLOAD_LAUNCHER}, {STATE::DOWNLOAD_LAUNCHER, 30}} << "normal"
            << TaskbarState{TaskbarMode::normal, 0.30};
        // The pause event carries no percentage, so the 0.40 has to be remembered from the last
        // report before it.
        QTest::newRow("paused where it stopped")
            << QVector<Event>{update, {STATE::UPDATE_GAME, 40}, {STATE::UPDATE_GAME_ON_PAUSE}}
            << "normal paused" << TaskbarState{TaskbarMode::paused, 0.40};
        QTest::newRow("resumed") << QVector<Event>{update,
                                                   {STATE::UPDATE_GAME, 40},
                                                   {STATE::UPDATE_GAME_ON_PAUSE},
                                                   update,
                                                   {STATE::UPDATE_GAME, 45}}
                                 << "normal paused normal" << TaskbarState{TaskbarMode::normal, 0.45};
        // An error in the middle of work keeps the bar where it was: 70 reported, then the
        // failure, gives an error bar at 0.70.
        QTest::newRow("disk refused mid-download")
            << QVector<Event>{update, {STATE::UPDATE_GAME, 70}, {STATE::FILEACCESS_ERROR}} << "normal error"
            << TaskbarState{TaskbarMode::error, 0.70};
        QTest::newRow("critical error mid-check") << QVector<Event>{{STATE::FORCE_VERIFY_GAME_VERSION},
                                                                    {STATE::FORCE_VERIFY_GAME_VERSION, 20},
                                                                    {STATE::CRITICAL_ERROR}}
                                                  << "normal error" << TaskbarState{TaskbarMode::error, 0.20};
        // No work was under way: the whole bar shows the failure.
        QTest::newRow("server unreachable")
            << QVector<Event>{{STATE::CHECK_SERVER_ACCESS}, {STATE::FAILED_SERVER_ACCESS}} << "none error"
            << TaskbarState{TaskbarMode::error, 1.0};
        QTest::newRow("certificate refused")
            << QVector<Event>{{STATE::CHECK_SERVER_ACCESS}, {STATE::FAILED_VERIFY_SSL}} << "none error"
            << TaskbarState{TaskbarMode::error, 1.0};
        // A default TaskbarState is the cleared button. Reaching the ready state must remove an
        // error left by the earlier failure.
        QTest::newRow("offline answer then ready")
            << QVector<Event>{{STATE::FAILED_SERVER_ACCESS}, {STATE::CAN_PLAY}} << "error none"
            << TaskbarState{};
        // The kinds stay one "normal" from the download through the check after it, so the button
        // must not blink off between the two. The fraction left at 0.50 by the check must not
        // survive into the ready state.
        QTest::newRow("update to ready") << QVector<Event>{update,
                                                           {STATE::UPDATE_GAME, 100},
                                                           {STATE::VERIFY_GAME_VERSION},
                                                           {STATE::VERIFY_GAME_VERSION, 50},
                                                           {STATE::LOAD_NEWS},
                                                           {STATE::CAN_PLAY}}
                                         << "normal none" << TaskbarState{};
        // A report that arrives after the window has moved on (the queue's tail) changes nothing.
        QTest::newRow("late download report while paused")
            << QVector<Event>{update,
                              {STATE::UPDATE_GAME, 40},
                              {STATE::UPDATE_GAME_ON_PAUSE},
                              {STATE::UPDATE_GAME, 45}}
            << "normal paused" << TaskbarState{TaskbarMode::paused, 0.40};
        // The percentage of 0 makes the last event a progress report and not a second change to
        // the ready state, and it must not bring the bar back.
        QTest::newRow("late report while ready")
            << QVector<Event>{update, {STATE::CAN_PLAY}, {STATE::CAN_PLAY, 0}} << "normal none"
            << TaskbarState{};
        // A new download starts empty, not where the failed one stopped.
        QTest::newRow("retry after a failure")
            << QVector<Event>{update, {STATE::UPDATE_GAME, 80}, {STATE::CRITICAL_ERROR}, update}
            << "normal error normal" << TaskbarState{TaskbarMode::normal, 0.0};
    }

    void buttonFollowsTheWindow()
    {
        QFETCH(QVector<Event>, events);
        QFETCH(QString, kinds);
        QFETCH(TaskbarState, last);
        // Declared before the status so that it is destroyed after it: closing the status records
        // one more state through the reference.
        std::vector<TaskbarState> shown;
        // A short interval of 10 ms lets a value held back by the throttle come out soon after the
        // events have been fed.
        tw::gui::TaskbarStatus status(std::make_unique<RecordingTaskbar>(shown), nullptr,
                                      std::chrono::milliseconds(10));
        feed(status, events);
        // A value held back by the throttle arrives a moment later.
        QTRY_VERIFY(!shown.empty() && shown.back() == last);
        // The leading colons reach the helper function, which the local string of the same name,
        // made by QFETCH, hides.
        QCOMPARE(::kinds(shown), kinds);
    }

    // Within the interval only a change of kind goes out at once, carrying the latest value; the value
    // held back meanwhile arrives when the interval is over. Closing clears the button.
    void reportsAreThrottled()
    {
        std::vector<TaskbarState> shown;
        {
            // With an interval of an hour the timer cannot fire during the test, so each recorded
            // state is caused by a call made here and the counts are exact.
            tw::gui::TaskbarStatus status(std::make_unique<RecordingTaskbar>(shown), nullptr,
                                          std::chrono::hours(1));
            status.state_changed(STATE::UPDATE_GAME);
            // Sends 61 reports, from 0 to 60. The state change before them has already gone out
            // and opened the interval, so all of them are held back and the count stays at one.
            for (int percent = 0; percent <= 60; ++percent)
                status.progress_shown(STATE::UPDATE_GAME, percent);
            QCOMPARE(shown.size(), std::size_t{1});
            status.state_changed(STATE::UPDATE_GAME_ON_PAUSE);
            QCOMPARE(shown.size(), std::size_t{2});
            // The new kind goes out with 0.60, the latest value held back, and not with the value
            // last shown. The extra parentheses keep the macro from splitting its arguments at the
            // comma inside the braces.
            QCOMPARE(shown.back(), (TaskbarState{TaskbarMode::paused, 0.60}));
        }
        // The block has ended and destroyed the status, which adds the third entry: the cleared
        // button. Without it the desktop would be left showing a bar for a window that has closed.
        QCOMPARE(shown.size(), std::size_t{3});
        QCOMPARE(shown.back(), TaskbarState{});

        shown.clear();
        // The second part uses an interval that does run out, to show that the last of the held
        // values is delivered without a further report.
        tw::gui::TaskbarStatus status(std::make_unique<RecordingTaskbar>(shown), nullptr,
                                      std::chrono::milliseconds(100));
        status.state_changed(STATE::UPDATE_GAME);
        for (int percent = 1; percent <= 100; ++percent)
            status.progress_shown(STATE::UPDATE_GAME, percent);
        QTRY_COMPARE(shown.back(), (TaskbarState{TaskbarMode::normal, 1.0}));
        // One state change and 100 reports went in, so an unthrottled button would have recorded
        // about as many. Only an upper bound is checked, because the exact number depends on how
        // fast the loop ran.
        QVERIFY(shown.size() < 100);
    }

    // The tray speaks when an update or the player's check of the files ends ready while the window is
    // in the tray; not for a routine check, not over a visible window, not after a failure.
    void readyNoticeOnlyToTheTray_data()
    {
        QTest::addColumn<QVector<STATE>>("states");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("notices");

        // The check and the news that follow the download must not cancel the notice: it is due
        // only when the ready state is reached.
        const QVector<STATE> update = {STATE::VERIFY_GAME_VERSION, STATE::ASK_UPDATE_GAME, STATE::UPDATE_GAME,
                                       STATE::VERIFY_GAME_VERSION, STATE::LOAD_NEWS,       STATE::CAN_PLAY};
        const QVector<STATE> paused_update = {STATE::UPDATE_GAME, STATE::UPDATE_GAME_ON_PAUSE,
                                              STATE::UPDATE_GAME, STATE::VERIFY_GAME_VERSION,
                                              STATE::LOAD_NEWS,   STATE::CAN_PLAY};
        // Starts from the ready state, which must bring no notice of its own as no work came
        // before it. The forced check then earns the one that is expected.
        const QVector<STATE> forced_check = {STATE::CAN_PLAY, STATE::FORCE_VERIFY_GAME_VERSION,
                                             STATE::LOAD_NEWS, STATE::CAN_PLAY};
        // The same end as the update but without a download or a forced check, so there is nothing
        // to announce.
        const QVector<STATE> routine = {STATE::CHECK_SERVER_ACCESS, STATE::VERIFY_LAUNCHER_VERSION,
                                        STATE::VERIFY_GAME_VERSION, STATE::LOAD_NEWS, STATE::CAN_PLAY};
        const QVector<STATE> failed = {STATE::UPDATE_GAME, STATE::FILEACCESS_ERROR};
        // The failure must also forget the update. If it did not, the ready state reached later
        // without the server would announce an update that never finished.
        const QVector<STATE> failed_then_offline = {STATE::UPDATE_GAME, STATE::CRITICAL_ERROR,
                                                    STATE::CHECK_SERVER_ACCESS, STATE::FAILED_SERVER_ACCESS,
                                                    STATE::CAN_PLAY};
        QTest::newRow("update, in the tray") << update << true << 1;
        QTest::newRow("update, window shown") << update << false << 0;
        QTest::newRow("paused update, in the tray") << paused_update << true << 1;
        QTest::newRow("player's check, in the tray") << forced_check << true << 1;
        QTest::newRow("player's check, window shown") << forced_check << false << 0;
        QTest::newRow("routine check, in the tray") << routine << true << 0;
        QTest::newRow("failed update, in the tray") << failed << true << 0;
        QTest::newRow("failed update, later ready offline") << failed_then_offline << true << 0;
        // The first ready state uses up the notice, so the routine round after it adds none and
        // the total stays at one. Two full updates in a row give two.
        QTest::newRow("one update, ready twice") << (update + routine) << true << 1;
        QTest::newRow("two updates") << (update + update) << true << 2;
    }

    void readyNoticeOnlyToTheTray()
    {
        QFETCH(QVector<STATE>, states);
        QFETCH(bool, hidden);
        QFETCH(int, notices);
        QWidget window;
        // A window that is not visible stands for one in the tray. Visibility is set before the
        // states are fed, since each row keeps it the same throughout.
        window.setVisible(!hidden);
        QSystemTrayIcon tray;
        tw::gui::ReadyNotice notice(tray, window);
        // Notices are counted by the object's own signal, so the result does not depend on whether
        // the platform has a tray to show them in.
        QSignalSpy shown(&notice, &tw::gui::ReadyNotice::shown);
        for (const STATE state : states)
            notice.state_changed(state);
        QCOMPARE(shown.size(), notices);
    }

    // In the player's language, under the launcher's name; a click on it asks for the window back.
    void readyNoticeSpeaksTheLanguageAndRestores()
    {
        // Never shown, so it counts as being in the tray and each finished update below brings a
        // notice.
        QWidget window;
        QSystemTrayIcon tray;
        tw::gui::ReadyNotice notice(tray, window);
        QSignalSpy shown(&notice, &tw::gui::ReadyNotice::shown);
        QSignalSpy restore(&notice, &tw::gui::ReadyNotice::restore_requested);
        QStringList texts;
        // The same notice object is kept through all three languages, so its text must be looked
        // up when the notice is shown and not when the object is made. Each round is one update
        // that ends ready, hence language + 1 notices in total.
        for (int language = 0; language < 3; ++language) {
            gui_test::switch_language(language);
            notice.state_changed(STATE::UPDATE_GAME);
            notice.state_changed(STATE::CAN_PLAY);
            QCOMPARE(shown.size(), language + 1);
            QCOMPARE(shown.back().at(0).toString(), tw::gui::to_qstring(tw::config::LAUNCHER_NAME));
            const QString text = shown.back().at(1).toString();
            QCOMPARE(text,
                     tw::gui::to_qstring(tw::locale::lc_in(tw::locale::STR::GAME_READY_TO_PLAY, language)));
            QVERIFY(!text.isEmpty());
            // Three different texts are required, which would expose a catalogue that gives the
            // same words for two languages.
            QVERIFY(!texts.contains(text));
            texts << text;
        }
        // The language is shared by the whole process, so it is set back to 1 for whatever runs
        // next.
        gui_test::switch_language(1);
        // No request yet: showing a notice must not bring the window back by itself, only the
        // click may.
        QCOMPARE(restore.size(), 0);
        // The click is imitated by emitting the tray icon's own signal, as no real balloon can be
        // clicked here.
        emit tray.messageClicked();
        QCOMPARE(restore.size(), 1);
    }
};

// The object is created without a parent, so deleting it is left to the caller.
QObject* make_taskbar_test()
{
    return new TaskbarTest;
}

#include "taskbar_test.moc"
