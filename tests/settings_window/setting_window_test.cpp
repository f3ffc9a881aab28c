// The settings window's rows and their effects, and the diagnostics window it opens.
#include "core/common/digests.h"
#include "core/config/build_settings.h"
#include "core/locale/catalogue.h"
#include "core/locale/locale_manager.h"
#include "core/logging/log.h"
#include "core/records/record_file.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/qt_text.h"
#include "gui/diagnostics/diag_window.h"
#include "gui/dialogs/message_box.h"
#include "gui/look/look.h"
#include "gui/look/style_sheet.h"
#include "gui/settings/setting_window.h"
#include "gui/widgets/justify_label.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

using tw::locale::STATE;
namespace fs = std::filesystem;

namespace {

// The key whose digest the test build's key table holds, and the server it opens.
const char* const TEST_KEY = "test";
const char* const TEST_KEY_SERVER = "https://127.0.0.1:18446/";

// The main window's forced close, then the new launcher; or nothing at all.
const std::vector<std::string> RESTARTED = {"force_close", "restart"};
const std::vector<std::string> NOTHING = {};

// A file that cannot be opened reads as an empty string, so a before-and-after comparison also
// works when there is no file on either side.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Only the size matters to the callers, so the content is filler. Missing parent folders are
// created first, because opening the stream does not create them.
void write_bytes(const fs::path& path, std::size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Answers the message boxes that open while it lives: a question with yes or no, any other box with
// its default button. Records each box's title and text.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(bool yes) : m_yes(yes)
    {
        // A modal box runs its own event loop inside the click that opened it, and the timer keeps
        // firing in that loop. This is what lets a test click a button and go on after the box has
        // closed.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    std::vector<std::pair<QString, QString>> boxes;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Nothing is done while no message box is active. The last answered box is remembered, so
        // that a tick arriving before it has gone does not record and click it a second time.
        if (!box || box == m_last)
            return;
        m_last = box;
        boxes.emplace_back(box->windowTitle(), box->text());
        // The question type is tried first because its two buttons are reached through its own
        // accessors. Any other box must have a standard Ok button, since button() returns null
        // without one.
        if (auto* question = qobject_cast<QuestionMessageBox*>(box))
            (m_yes ? question->yes_button() : question->no_button())->click();
        else
            box->button(QMessageBox::Ok)->click();
    }
    bool m_yes;
    QTimer m_timer;
    QMessageBox* m_last = nullptr;
};

} // namespace

// Qt Test calls init() before and cleanup() after each private slot, so every test starts with its
// own folder, log and window. The window gets callbacks from services() that read and write the
// fields here: a test steers the window by assigning fields such as m_state or m_update_running,
// and reads what the window asked for from m_calls.
class SettingWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    fs::path m_root;
    std::unique_ptr<tw::settings_manager::SettingsManager> m_settings;
    std::unique_ptr<tw::url_manager::UrlManager> m_urls;
    // Declared after the settings and the URL map it is built over, so it is also destroyed before
    // them.
    std::unique_ptr<SettingWindow> m_window;
    // Counts the calls of the probe given to the URL map. Zero after a build means that the stored
    // key chose the server, one that a default server was tried.
    int m_probes = 0;
    // The main window and the restart, as the window saw them.
    std::optional<STATE> m_state;
    // The entries stand in the order of the calls, so comparing the whole list also checks that
    // the forced close comes before the restart. build() does not clear it; tests that call
    // build() clear it themselves where they need to.
    std::vector<std::string> m_calls;
    std::atomic<bool> m_update_running{false};
    // Kept so that a test can announce a new version itself, from a thread of its choice.
    std::function<void()> m_version_callback;
    std::string m_version = "-";
    // services() passes this on when the window is constructed, so a test has to set it before
    // calling build().
    std::function<DiagWindowOptions()> m_diag_options;

    fs::path log_path() const { return m_root / "launcher.log"; }
    fs::path settings_path() const { return m_root / "settings.ini"; }
    std::string log_text() const { return read_all(log_path()); }

    SettingWindowServices services()
    {
        SettingWindowServices s{.settings = *m_settings, .urls = *m_urls};
        s.get_state = [this] { return m_state; };
        // Only the request is recorded. m_state stays as the test set it, so the window never sees
        // the effect of its own request.
        s.set_state = [this](STATE state) {
            m_calls.push_back("set_state " + std::to_string(static_cast<int>(state)));
        };
        s.force_close = [this] { m_calls.push_back("force_close"); };
        s.game_version = [this] { return m_version; };
        s.game_version_updated = [] { return std::string("2026-12-01 10:00:00"); };
        s.on_version_change = [this](std::function<void()> callback) {
            m_version_callback = std::move(callback);
        };
        s.update_running = [this] { return m_update_running.load(); };
        // Reports a successful restart without starting anything.
        s.restart = [this] {
            m_calls.push_back("restart");
            return true;
        };
        s.torrents_dir = m_root / "temp/torrents";
        s.zip_dir = m_root / "temp/zip";
        s.diag_options = m_diag_options;
        // The callback gets no values and reads both indexes back from the settings. An entry such
        // as "rate_limits 8 0" therefore also proves that the new choice was stored before the
        // callback ran. Both keys must hold integers, as the pointers are not checked.
        s.rate_limits_changed = [this] {
            m_calls.push_back("rate_limits " +
                              std::to_string(*m_settings->get("download_rate_index").get_if<std::int64_t>()) +
                              " " +
                              std::to_string(*m_settings->get("upload_rate_index").get_if<std::int64_t>()));
        };
        return s;
    }

    // A fresh store (with `stored` saved first, when given) and URL map, and the window over them.
    void build(std::optional<std::string> stored_key = std::nullopt, bool fresh = true)
    {
        // The old objects go in the reverse order of their construction, so the window never
        // outlives the settings and the URL map it was built over.
        m_window.reset();
        m_urls.reset();
        m_settings.reset();
        m_probes = 0;
        // With `fresh` false the settings file stays, and the new objects start from what the
        // previous ones saved, as at the launcher's next start.
        if (fresh)
            fs::remove(settings_path());
        m_settings = std::make_unique<tw::settings_manager::SettingsManager>(settings_path());
        // The key has to be stored before the window is constructed, because the construction
        // already chooses the server from it.
        if (stored_key)
            m_settings->set("server_key", *stored_key);
        m_settings->load();
        // Language 1 is English, which the expected texts in most tests rely on; 0 is Russian and
        // 2 is Chinese.
        m_settings->set_locale(1);
        // The probe answers yes to every address without touching the network, so the first
        // default server tried is accepted and the count stops at one.
        m_urls = std::make_unique<tw::url_manager::UrlManager>(tw::config::build_settings(),
                                                               [this](const std::string&) {
                                                                   ++m_probes;
                                                                   return true;
                                                               });
        m_window = std::make_unique<SettingWindow>(services(), nullptr);
    }

private slots:
    // The log is set up before build(), so that what the window logs during its construction lands
    // in this test's file. The fields that steer the window are reset here too, because the same
    // fixture object serves all tests.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = m_dir->path().toStdString();
        tw::logging::setup({log_path()});
        m_state.reset();
        m_calls.clear();
        m_update_running = false;
        m_probes = 0;
        build();
    }

    void cleanup()
    {
        m_window.reset();
        m_urls.reset();
        m_settings.reset();
        // The log file lies in the temporary folder, so logging ends before the folder is removed,
        // and only after the window that may still write to it is gone.
        tw::logging::shutdown();
        m_dir.reset();
    }

    void construction_chooses_the_server_and_saves_nothing()
    {
        // A stored digest opens its server without a probe.
        build(tw::common::get_hash(TEST_KEY));
        QCOMPARE(m_probes, 0);
        QCOMPARE(m_urls->SERVER_URL, std::string(TEST_KEY_SERVER));
        const std::string saved = read_all(settings_path());
        QCOMPARE(m_window->size(), QSize(550, 520));
        QCOMPARE(m_window->windowTitle(), QString("Settings"));
        QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(m_window->isHidden());
        QCOMPARE(m_window->label_title->text(), QString("Settings"));
        QCOMPARE(m_window->label_server->text(), QString("Current server: ") + TEST_KEY_SERVER);
        QCOMPARE(m_window->ledit_server_key->echoMode(), QLineEdit::Password);
        QCOMPARE(m_window->ledit_server_key->placeholderText(), QString("Enter key"));
        QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 0 MB"));
        QCOMPARE(m_window->label_game_version->text(), QString("Game Client Version: -"));
        QCOMPARE(m_window->label_game_version_updated->text(), QString("Updated: 2026-12-01 10:00:00"));
        QCOMPARE(m_window->cbox_to_tray->isChecked(), true);
        QCOMPARE(m_window->cbox_new_download_system->isChecked(), false);
        QCOMPARE(m_window->cbox_to_tray->size(), QSize(20, 20));
        QCOMPARE(read_all(settings_path()), saved);

        // Without a key a default server is probed; a server chosen already is left alone.
        build();
        // build() set the count back to zero, so this one probe belongs to the build without a
        // key.
        QCOMPARE(m_probes, 1);
        // Which of the defaults was taken is left open; the test only asks that the server is one
        // of them.
        const auto& defaults = tw::config::build_settings().default_server_urls;
        QVERIFY(std::find(defaults.begin(), defaults.end(), m_urls->SERVER_URL) != defaults.end());
        m_window.reset();
        m_window = std::make_unique<SettingWindow>(services(), nullptr);
        QCOMPARE(m_probes, 1);
    }

    void key_entry()
    {
        struct Case
        {
            const char* key;
            bool yes;
            QString box_text;
            std::optional<std::string> stored; // "server_key" afterwards
            std::vector<std::string> calls;
        };
        // This value opens no server, so the run starts on a default one. The last check in the
        // loop depends on that: SERVER_URL must differ from TEST_KEY_SERVER even after the right
        // key was entered.
        const std::string old_digest = std::string(64, 'a');
        const std::string digest = tw::common::get_hash(TEST_KEY);
        // The first three keys are refused and leave the old digest in place. The right key is
        // stored whether the restart is accepted or not; the answer decides only whether the close
        // and the restart follow.
        const std::vector<Case> cases = {
            {"", true, "The field must not be empty", old_digest, {}},
            {"not the key", true, "Invalid key", old_digest, {}},
            {" test", true, "Invalid key", old_digest, {}}, // taken as typed, not trimmed
            {TEST_KEY, false, TEST_KEY_SERVER, digest, {}},
            {TEST_KEY, true, TEST_KEY_SERVER, digest, {"force_close", "restart"}},
        };
        for (const Case& c : cases) {
            // Each case starts again from the old digest, since an accepted key replaces it.
            build(old_digest);
            m_calls.clear();
            const std::string saved = read_all(settings_path());
            m_window->ledit_server_key->setText(c.key);
            // The answerer must exist before the click, which returns only once the box has been
            // closed.
            BoxAnswerer answers(c.yes);
            m_window->btn_verify_key->click();
            QCOMPARE(answers.boxes.size(), std::size_t(1));
            QVERIFY2(answers.boxes[0].second.contains(c.box_text), qPrintable(answers.boxes[0].second));
            const auto stored = m_settings->get("server_key");
            // get_if gives null when the value is not a string, so a removed key is compared as
            // nullopt instead of being dereferenced.
            QCOMPARE(stored.get_if<std::string>() ? std::optional(*stored.get_if<std::string>())
                                                  : std::nullopt,
                     c.stored);
            // A refused key may not touch the file at all, so its bytes are compared and not just
            // the one setting.
            if (c.stored == old_digest)
                QCOMPARE(read_all(settings_path()), saved);
            QCOMPARE(m_calls, c.calls);
            QCOMPARE(m_window->ledit_server_key->text(), QString(c.key));
            // The run keeps its server until the restart.
            QVERIFY(m_urls->SERVER_URL != TEST_KEY_SERVER);
        }
        // Neither the key nor its digest reaches the log.
        QVERIFY(!QString::fromStdString(log_text()).contains(QString::fromStdString(digest)));
        // The acceptance itself is logged, which also shows that the check above did not pass
        // merely because the log was empty.
        QVERIFY(log_text().find("[ui] key_accepted") != std::string::npos);
    }

    void set_default_asks_even_without_a_key()
    {
        // All four combinations are tried: with and without a stored key, and with the restart
        // accepted and refused.
        for (const bool stored : {true, false}) {
            for (const bool yes : {true, false}) {
                build(stored ? std::optional(tw::common::get_hash(TEST_KEY)) : std::nullopt);
                m_calls.clear();
                BoxAnswerer answers(yes);
                m_window->btn_reset_server->click();
                QCOMPARE(answers.boxes.size(), std::size_t(1));
                QCOMPARE(answers.boxes[0].first, QString("Default server is set"));
                // The key is gone after either answer; refusing puts off only the restart.
                QVERIFY(m_settings->get("server_key").is_none());
                QCOMPARE(m_calls, yes ? RESTARTED : NOTHING);
            }
        }
    }

    void verification_gate()
    {
        // The state is read through the callback at each click, so one window serves all the
        // cases. Having no state at all is refused like the states that do not allow the check.
        const std::vector<std::pair<std::optional<STATE>, bool>> cases = {
            {STATE::CAN_PLAY, true},
            {STATE::LOAD_NEWS, true},
            {STATE::NEED_SHUTDOWN, true},
            {STATE::UPDATE_GAME, false},
            {STATE::VERIFY_GAME_VERSION, false},
            {STATE::UNDEFINED, false},
            {STATE::CRITICAL_ERROR, false},
            {std::nullopt, false},
        };
        for (const auto& [state, accepted] : cases) {
            m_state = state;
            m_calls.clear();
            // The log grows from case to case. Searching from this offset finds only what the
            // current click wrote.
            const std::size_t before = log_text().size();
            m_window->btn_verify_game->click();
            if (accepted) {
                // 40 is the number of the requested state, the same one that the refusal message
                // names as its target.
                QCOMPARE(m_calls, std::vector<std::string>{"set_state 40"});
            } else {
                QVERIFY(m_calls.empty());
                const std::string expected =
                    "[ERROR]\tNo access from state=" +
                    (state ? std::to_string(static_cast<int>(*state)) : std::string("None")) + " to state=40";
                QVERIFY2(log_text().find(expected, before) != std::string::npos, expected.c_str());
            }
        }
    }

    void downloads_size_and_clearing()
    {
        const fs::path torrents = m_root / "temp/torrents";
        const fs::path zips = m_root / "temp/zip";
        // One byte short of a megabyte, 1048575 bytes, must show as 0 MB: the size is rounded
        // down.
        write_bytes(torrents / "a.torrent", (1 << 20) - 1);
        m_window->show();
        QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 0 MB"));
        m_window->hide();
        // This single byte completes the first megabyte, and the next file adds exactly one more:
        // 1048575 + 1 + 1048576 = 2097152 bytes, or 2 MB. Rounding each folder by itself would
        // give 0 + 1 = 1, so the bytes must be added up before the division. Both files lie in
        // subfolders, so the count must also go below the top level.
        write_bytes(zips / "packs/world.zip", 1);
        write_bytes(zips / "patches/1to2/world_1to2.patch.zip", 1 << 20);
        // Reopening shows the size of now.
        m_window->show();
        QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 2 MB"));

        // In use by the update: refused, everything stays.
        for (const bool running : {true, false}) {
            // Each round sets one reason for refusal alone: first a running update in a state that
            // otherwise allows clearing, then a paused update with nothing running. Either must be
            // enough.
            m_update_running = running;
            m_state = running ? STATE::CAN_PLAY : STATE::UPDATE_GAME_ON_PAUSE;
            BoxAnswerer answers(true);
            m_window->btn_clear_downloads->click();
            QCOMPARE(answers.boxes.size(), std::size_t(1));
            QCOMPARE(answers.boxes[0].second,
                     QString("Downloads cannot be cleared while the game is being updated."));
            QVERIFY(fs::exists(zips / "packs/world.zip"));
            QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 2 MB"));
        }

        m_update_running = false;
        m_state = STATE::CAN_PLAY;
        // No answerer is alive here, because a permitted clearing opens no box; a box would keep
        // this click from returning.
        m_window->btn_clear_downloads->click();
        // The folders themselves are removed, not only their contents.
        QVERIFY(!fs::exists(torrents));
        QVERIFY(!fs::exists(zips));
        QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 0 MB"));
        // Missing folders are passed over.
        m_window->btn_clear_downloads->click();
        QCOMPARE(m_window->label_downloads->text(), QString("Downloads: 0 MB"));
    }

    // The refusal and its box's button speak the player's language, from the catalogue.
    void clearing_refusal_in_each_language()
    {
        m_update_running = true;
        for (int language = 0; language < 3; ++language) {
            // Only the setting changes; the window is not told. The box must therefore look up its
            // texts when it opens.
            m_settings->set_locale(language);
            QString text;
            QString button;
            QTimer answer;
            // BoxAnswerer records no button text, so this test has a timer of its own. It reads
            // the texts before the click, while the box surely still exists.
            answer.setInterval(10);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                text = box->text();
                button = box->button(QMessageBox::Ok)->text();
                box->button(QMessageBox::Ok)->click();
            });
            answer.start();
            m_window->btn_clear_downloads->click();
            // lc_in takes the language as an argument, so the expected text does not depend on the
            // current setting.
            QCOMPARE(text,
                     tw::gui::to_qstring(tw::locale::lc_in(tw::locale::STR::CLEAR_DOWNLOADS_BUSY, language)));
            QCOMPARE(button, tw::gui::to_qstring(tw::locale::lc_in(tw::locale::STR::OK, language)));
        }
        // The Russian label is written with Cyrillic letters. They look like the Latin ones but
        // are different bytes, so retyping this text on a Latin keyboard would break the
        // comparison.
        QCOMPARE(tw::locale::lc_in(tw::locale::STR::OK, 0), std::string("ОК"));
    }

    // Fusion is the settings window's own style; the application, and with it every message box,
    // keeps the platform's.
    void fusion_only_for_the_settings_window()
    {
        // The style sheet wraps every style, so a style is told by what it answers: a metric in which
        // Windows (standing for the platform's style) and Fusion differ.
        std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
        std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        // PM_CustomBase stands for "none found". The loop replaces it with the first metric on
        // which the two styles disagree.
        QStyle::PixelMetric metric = QStyle::PM_CustomBase;
        for (const auto candidate :
             {QStyle::PM_ButtonMargin, QStyle::PM_DefaultFrameWidth, QStyle::PM_ScrollBarExtent,
              QStyle::PM_IndicatorWidth, QStyle::PM_ButtonIconSize, QStyle::PM_MenuHMargin})
            if (windows->pixelMetric(candidate) != fusion->pixelMetric(candidate)) {
                metric = candidate;
                break;
            }
        // With a metric that is equal in both styles, the comparisons below would pass whatever
        // style was in use.
        QVERIFY(metric != QStyle::PM_CustomBase);
        // The application's style is shared by all tests, so its name is kept in order to put the
        // style back at the end.
        const QString before = QApplication::style()->objectName();
        // QApplication takes ownership of the style it is given. It gets a new object, because the
        // one in `windows` belongs to the unique_ptr and would otherwise be deleted twice.
        QApplication::setStyle(QStyleFactory::create("Windows"));
        tw::gui::install_look(*qApp);
        QCOMPARE(QApplication::style()->pixelMetric(metric), windows->pixelMetric(metric));
        // The window is rebuilt after the look is installed, so that it is constructed while the
        // application uses the Windows style and has to bring Fusion itself.
        build();
        QCOMPARE(m_window->style()->pixelMetric(metric), fusion->pixelMetric(metric));
        QMessageBox box;
        // The box has no parent and no style of its own, so it shows what the application uses.
        QCOMPARE(box.style()->pixelMetric(metric), windows->pixelMetric(metric));
        // The remembered name can be empty, in which case no style could be created from it, and
        // Fusion is used.
        QApplication::setStyle(QStyleFactory::create(before.isEmpty() ? QString("Fusion") : before));
    }

    void switches_are_saved()
    {
        // The tray switch saves at once and asks nothing.
        {
            // The answerer is here to notice a box that should not appear, and to close it so that
            // the test fails instead of hanging.
            BoxAnswerer answers(true);
            m_window->cbox_to_tray->click();
            QVERIFY(answers.boxes.empty());
            QCOMPARE(*m_settings->get("to_tray").get_if<bool>(), false);
        }
        // The download system asks to restart at every change, in both directions.
        for (const bool yes : {false, true}) {
            m_calls.clear();
            // The switch starts off, so the two rounds turn it on and then off again. The value is
            // saved in both, although the first restart is refused.
            const bool was = m_window->cbox_new_download_system->isChecked();
            BoxAnswerer answers(yes);
            m_window->cbox_new_download_system->click();
            QCOMPARE(answers.boxes.size(), std::size_t(1));
            QCOMPARE(answers.boxes[0].first, QString("Applying the changes"));
            QCOMPARE(*m_settings->get("use_new_download_system").get_if<bool>(), !was);
            QCOMPARE(m_calls, yes ? RESTARTED : NOTHING);
        }
        // The saved values are those of the next start's window.
        build(std::nullopt, false);
        // The tray switch was clicked once, from on to off. The download system was clicked twice
        // and is back at off.
        QCOMPARE(m_window->cbox_to_tray->isChecked(), false);
        QCOMPARE(m_window->cbox_new_download_system->isChecked(), false);
    }

    void rate_limits_are_stored_and_applied_at_once()
    {
        // Every entry of the rate list, in each language; the stored choice is the shown one.
        const std::vector<std::pair<int, QStringList>> languages = {
            {0, {"Без ограничений", "16 КБ/с", "5000 КБ/с"}},
            {1, {"No limit", "16 KB/s", "5000 KB/s"}},
            {2, {"不限速", "16 KB/s", "5000 KB/s"}},
        };
        for (const auto& [language, texts] : languages) {
            // Changing the language gives the entries new texts but must keep their number, their
            // order and the chosen index.
            m_window->change_locale(language);
            for (QComboBox* combo : {m_window->combo_download_limit, m_window->combo_upload_limit}) {
                QCOMPARE(combo->count(), 10);
                QCOMPARE(combo->itemText(0), texts[0]);
                QCOMPARE(combo->itemText(1), texts[1]);
                QCOMPARE(combo->itemText(9), texts[2]);
                QCOMPARE(combo->currentIndex(), 0);
            }
            QVERIFY(!m_window->label_download_limit->text().isEmpty());
        }
        QVERIFY(m_calls.empty()); // re-texting changes no choice
        m_window->change_locale(1);
        QCOMPARE(m_window->label_download_limit->text(), QString("Download speed limit:"));

        // A choice is saved and put in force at once, asking nothing.
        m_calls.clear();
        BoxAnswerer answers(true);
        m_window->combo_download_limit->setCurrentIndex(8);
        // The first change is reported with the upload index still 0. The second leaves the
        // download index at 8, so the two choices do not disturb each other.
        m_window->combo_upload_limit->setCurrentIndex(3);
        QVERIFY(answers.boxes.empty());
        QCOMPARE(m_calls, (std::vector<std::string>{"rate_limits 8 0", "rate_limits 8 3"}));

        // The next start's window shows what was saved; a clamped stored value shows clamped.
        build(std::nullopt, false);
        QCOMPARE(m_window->combo_download_limit->currentIndex(), 8);
        QCOMPARE(m_window->combo_upload_limit->currentIndex(), 3);
        QCOMPARE(m_window->combo_download_limit->currentText(), QString("2000 KB/s"));
        // build() does not clear m_calls, so a size of 2 means that setting the stored indexes in
        // the new window reported no change.
        QVERIFY(m_calls.size() == 2); // building applies nothing of its own

        // Both rows lie inside the window, below the switches and above the version lines.
        m_window->show();
        // The positions are read only after the window is exposed, when its layout has been
        // applied.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        for (QWidget* widget :
             std::initializer_list<QWidget*>{m_window->combo_download_limit, m_window->combo_upload_limit,
                                             m_window->label_game_version_updated}) {
            // mapTo converts the position to the window's own coordinates, which also holds for a
            // widget nested in another one.
            const QRect box(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(m_window->rect().contains(box), qPrintable(widget->objectName()));
            // A row squeezed below its size hint would cut off its text; two pixels of difference
            // are tolerated.
            QVERIFY(widget->height() >= widget->sizeHint().height() - 2);
        }
        QVERIFY(m_window->combo_download_limit->y() > m_window->cbox_new_download_system->y());
        QVERIFY(m_window->combo_upload_limit->y() < m_window->label_game_version->y());
        m_window->hide();
    }

    void escape_closes_the_window_and_its_diagnostics()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(m_window->isHidden());

        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_window->btn_get_diag->click();
        // The pointer is checked first, as the diagnostics window may not exist before the button
        // is clicked.
        QVERIFY(m_window->diag_win && m_window->diag_win->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(m_window->diag_win));
        QTest::keyClick(m_window->diag_win, Qt::Key_Escape);
        QVERIFY(m_window->diag_win->isHidden());
        QVERIFY(m_window->isVisible()); // the diagnostics window alone
        m_window->hide();
    }

    void version_change_arrives_through_a_queued_call()
    {
        // The window registered this callback while it was being constructed in init().
        QVERIFY(m_version_callback);
        m_version = "1234";
        // The callback is called from a second thread, as a workflow outside the GUI thread would
        // do it.
        std::thread workflow([this] { m_version_callback(); });
        // After the join the callback has returned, yet the label still shows the old text: the
        // update waits in the GUI thread's event queue, and no events have been processed since.
        workflow.join();
        QCOMPARE(m_window->label_game_version->text(), QString("Game Client Version: -"));
        // QTRY_COMPARE processes events while it waits, and this is what delivers the queued call.
        QTRY_COMPARE(m_window->label_game_version->text(), QString("Game Client Version: 1234"));
    }

    void language_change()
    {
        m_window->change_locale(0);
        // change_locale stores the choice in the settings as well as changing the window's texts.
        QCOMPARE(m_settings->locale(), std::string("ru"));
        QCOMPARE(m_window->btn_clear_downloads->text(), QString("Очистить папки загрузки"));
        // The main window may announce it with a language-change event instead.
        m_settings->set_locale(1);
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers the event before it returns, so the new text can be checked at once.
        // Until then the window still shows Russian, because set_locale changes only the setting.
        QApplication::sendEvent(m_window.get(), &change);
        QCOMPARE(m_window->btn_clear_downloads->text(), QString("Clear downloads"));
    }

    void diagnostics_window()
    {
        // A collection that waits for the test, with the result recorded instead of shown.
        std::atomic<bool> release{false};
        // The callbacks below hold references to these local variables, so they must not be called
        // after this test has ended.
        std::vector<std::pair<fs::path, bool>> shown;
        tw::threads::DiagOptions collection;
        collection.work_dir = m_root / "temp/TW_diag";
        collection.zip_path = m_root / "temp/TW_diag.zip";
        collection.dxdiag_path = collection.work_dir / "dxdiag.txt";
        collection.msinfo_path = collection.work_dir / "msinfo.nfo";
        collection.tools.dxdiag = [&](const fs::path& report, std::chrono::milliseconds) {
            // Holding the collection here gives the test time to click Start again and to close
            // the window while the thread is still at work. The flag is atomic because the test
            // sets it from another thread.
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::ofstream(report) << "report";
        };
        // A copy of the same function, which refers to the same flag, so one release lets both
        // tools go on.
        collection.tools.msinfo32 = collection.tools.dxdiag;
        // Neither network tool does anything here, so the result does not depend on the network.
        collection.tools.ping = [](const std::string&, const fs::path&, std::chrono::milliseconds) {};
        collection.tools.tracert = collection.tools.ping;
        collection.hosts = {"127.0.0.1", "127.0.0.2"};
        collection.report = [] {};
        collection.cursor = {[] {}, [] {}};
        // The lambda refers to `collection` and copies it at each call. A path changed later in
        // the test therefore counts the next time the options are asked for.
        m_diag_options = [&] {
            DiagWindowOptions options;
            options.collection = collection;
            options.show_result = [&](const fs::path& path, bool select) {
                shown.emplace_back(path, select);
            };
            // The collection is still held when the window is closed, so the wait runs out in
            // full; a short limit keeps the test quick.
            options.hide_wait = std::chrono::milliseconds(100);
            return options;
        };
        // The window made in init() was given no options, so it has to be built again to receive
        // them.
        build();
        m_window->show();
        m_window->btn_get_diag->click();
        DiagWindow* diag = m_window->diag_win;
        QVERIFY(diag && diag->isVisible());
        QCOMPARE(diag->parentWidget(), m_window.get());
        QCOMPARE(diag->size(), QSize(450, 270));
        QCOMPARE(diag->windowModality(), Qt::ApplicationModal);
        QVERIFY(diag->label_desc1->text().contains(tw::gui::to_qstring(collection.zip_path)));

        diag->btn_start->click();
        QVERIFY(diag->diag_thread->isRunning());
        // Only the log text after this point counts, so the message found must come from the
        // second click.
        const std::size_t before = log_text().size();
        diag->btn_start->click();
        QVERIFY(log_text().find("[ERROR]\tdiag_thread is already running", before) != std::string::npos);

        // Closing the settings window hides both, after a bounded wait; the result still shows.
        m_window->btn_close->click();
        QVERIFY(m_window->isHidden());
        QVERIFY(diag->isHidden());
        // Hiding does not stop the collection. The thread outlasts the wait and reports its result
        // later.
        QVERIFY(diag->diag_thread->isRunning());
        release = true;
        // The result is awaited while events are processed, so that a report from the collection
        // thread can reach the window.
        QTRY_COMPARE(shown.size(), std::size_t(1));
        // True asks for the archive to be selected; the failing run below passes the work folder
        // with false.
        QCOMPARE(shown[0], std::make_pair(collection.zip_path, true));
        QCOMPARE(diag->prog_bar->value(), 100);
        // The window says it is done, and where the archive is.
        QCOMPARE(diag->label_result->text(), QString("Done. The archive is saved: ") +
                                                 tw::gui::to_qstring(collection.zip_path.generic_string()));
        // Shown again, it is the same window.
        m_window->show();
        m_window->btn_get_diag->click();
        // The pointers are compared, so a new window with the same content would fail here.
        QCOMPARE(m_window->diag_win, diag);
        m_window->hide();

        // An archive that could not be written: the work folder is opened.
        collection.zip_path = m_root / "no such folder/TW_diag.zip";
        // Emptied so that the wait below ends with the second run's result and not with the first
        // one's. The flag is still set, so this run is not held up.
        shown.clear();
        build();
        m_window->btn_get_diag->click();
        m_window->diag_win->btn_start->click();
        QTRY_COMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0], std::make_pair(collection.work_dir, false));
        QVERIFY(m_window->diag_win->label_result->text().isEmpty());
        // The lambda refers to variables of this test, and init() builds the next test's window
        // with whatever is stored here. Left in place, it would be called with dangling
        // references.
        m_diag_options = {};
    }
};

int main(int argc, char** argv)
{
    // Qt reads the platform name when the application object is constructed, so the variable is
    // set first. With "offscreen" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(tw::gui::to_qstring(tw::gui::styleSheet));
    SettingWindowTest test;
    // qExec returns the number of failed tests, so the program ends with 0 only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "setting_window_test.moc"
