// The real MainWindow on the offscreen platform against tarnwick-devserver: the player's roads from an
// empty root to Play and back, pause and resume, maintenance, a refused key, closing. One scenario
// per process (CTest passes its name): the services are one per process and the server is chosen
// once per run.
#include "app/worker_dispatch.h"
#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/locale/catalogue.h"
#include "core/logging/log.h"
#include "core/settings/settings_manager.h"
#include "core/startup/main_utils.h"
#include "core/workflow/game_thread.h"
#include "core/workflow/launcher_services.h"
#include "core/workflow/main_thread.h"
#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "gui/look/style_sheet.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using nlohmann::json;
using tw::locale::STATE;

namespace {

std::string sha256_hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the modal boxes that open while it lives: the button with `role`, once per box.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::ButtonRole role) : m_role(role)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.push_back(box->text());
            for (auto* button : box->buttons())
                if (box->buttonRole(button) == m_role) {
                    button->click();
                    return;
                }
            box->buttons().front()->click();
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QMessageBox::ButtonRole m_role;
    QTimer m_timer;
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    tw::test::ScratchDir m_scratch;
    tw::test::DevServerPorts m_ports;
    std::unique_ptr<tw::test::ReleaseFixture> m_releases;
    std::unique_ptr<tw::test::DevServerProcess> m_server;
    std::unique_ptr<tw::threads::LauncherServices> m_services;
    std::unique_ptr<tw::gui::MainWindow> m_window;
    fs::path m_root;
    json m_overrides;

    // Caps the torrent download so an update lasts long enough to act during it. The set replaces the
    // build's whole, so the loopback-only settings are repeated; libtorrent exempts local peers from
    // rate limits unless told otherwise.
    void slow_torrents()
    {
        m_overrides["torrent_settings"] = {{"download_rate_limit", 1500000},
                                           {"ignore_limits_on_local_network", false},
                                           {"listen_interfaces", "127.0.0.1:0"},
                                           {"enable_dht", false},
                                           {"enable_lsd", false},
                                           {"enable_upnp", false},
                                           {"enable_natpmp", false},
                                           {"enable_incoming_utp", false},
                                           {"enable_outgoing_utp", false},
                                           {"min_reconnect_time", 1}};
    }

    // Publishes version 1 with packs of `pack_mib` MiB and serves it.
    void serve(double pack_mib = 0.5)
    {
        m_releases = std::make_unique<tw::test::ReleaseFixture>(m_scratch / "releases", pack_mib,
                                                                m_ports.announce_url());
        m_releases->publish(1);
        m_server =
            std::make_unique<tw::test::DevServerProcess>(m_releases->tree(), m_scratch / "state", m_ports);
        m_overrides["ca_bundle"] = m_server->cacert().string();
        write_overrides();
    }

    void write_overrides() { std::ofstream(m_scratch / "build_settings.json") << m_overrides.dump(2); }

    // The stored settings the launcher finds at start.
    void store_settings(const std::function<void(tw::settings_manager::SettingsManager&)>& change)
    {
        tw::settings_manager::SettingsManager settings;
        settings.load();
        change(settings);
    }

    void start_launcher(tw::threads::LauncherServicesOptions options = {})
    {
        // As the launcher's start does: the bundle of this build's settings (the dev server's CA).
        tw::main_utils::set_cacert(tw::main_utils::cacert_path());
        m_services = std::make_unique<tw::threads::LauncherServices>(options);
        m_window = std::make_unique<tw::gui::MainWindow>(*m_services);
        QVERIFY(m_window->init_ui());
        m_window->init_threads();
    }

    std::optional<STATE> state() const { return m_window->get_state(); }
    bool reached(STATE wanted) const { return state() == wanted; }

    std::string log() const { return slurp(m_root / "launcher.log"); }

    // Closes as the tray's exit entry does and checks that nothing of the engine is left running.
    void quit_and_expect_nothing_running()
    {
        QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
        m_window->close();
        QVERIFY(!m_window->main_thread->isRunning());
        QVERIFY(!m_services->updater().is_running());
        QVERIFY(!m_services->downloads().is_running());
        m_window.reset();
        m_services.reset();
    }

    // Installs the published game with the command-line launcher, then takes the server away.
    void install_then_lose_the_server()
    {
        serve();
        const auto installed =
            tw::test::run_process({TW_CLI_EXE, "update", "--root", m_root.string()},
                                  {.env = {{"SSL_CERT_FILE", m_server->cacert().string()}}});
        QVERIFY2(installed.exit_status == 0, installed.err.c_str());
        m_server.reset();
    }

private slots:
    void initTestCase()
    {
        // Children (the game stand-ins) leave their traces in this test's own temporary folder.
        qputenv("TMPDIR", QByteArray::fromStdString((m_scratch / "tmp").string()));
        fs::create_directories(m_scratch / "tmp");
        m_overrides = {
            {"default_server_urls", {m_ports.server_url()}},
            {"default_cdn_url", m_ports.cdn_url()},
            {"key_servers", json::array()},
            {"site_url", m_ports.site_url()},
            {"support_url", m_ports.site_url() + "support/"},
            {"statistics_url", m_ports.statistics_url()},
            {"echo_services",
             {m_ports.echo_url(), m_ports.echo_url() + "ip2", m_ports.echo_url() + "ip3",
              m_ports.echo_url() + "ip4", m_ports.echo_url() + "ip5"}},
        };
        write_overrides();
        qputenv("TARNWICK_BUILD_SETTINGS",
                QByteArray::fromStdString((m_scratch / "build_settings.json").string()));
        // Blanks and shell syntax in the root: the anti-cheat setup goes through the shell.
        m_root = m_scratch / "Games $HOME; `false` & 100% 'root'";
        fs::create_directories(m_root);
        tw::config::set_root_dir(m_root);
        tw::logging::setup({tw::config::PATH().LOG_PATH, false});
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_services.reset();
        m_server.reset();
        tw::logging::shutdown();
    }

    // An empty root: the count-down question answers itself, the content is installed and verified,
    // news are shown; Play hides the window, runs the setup and the game, and the check cycle runs
    // again to CAN_PLAY.
    void emptyRootReachesCanPlayAndPlays()
    {
        serve();
        start_launcher();
        // The workflow's state changes first; the window follows when it handles the queued signal.
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::UPDATE_GAME), 30000);
        QTRY_VERIFY(m_window->btn_pause_download_game->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 120000);
        const std::string before_play = log();
        QVERIFY(before_play.find("[ui] ask_update_game") != std::string::npos);
        QTRY_VERIFY(m_window->btn_play->isEnabled());
        QVERIFY(!m_window->prog_bar->isVisible());
        QVERIFY(!m_window->btn_pause_download_game->isVisible());
        QVERIFY(m_window->loaded_news());
        QVERIFY(m_window->news_widget->news_listwidget->count() > 0);
        const json packs_info = m_releases->packs_info();
        for (const auto& [pack, info] : packs_info.items())
            QVERIFY2(fs::exists(m_root / "packs" / (pack + ".tw")), pack.c_str());

        QTest::mouseClick(m_window->btn_play, Qt::LeftButton);
        QTRY_VERIFY(m_window->isMinimized() || m_window->isHidden());
        const fs::path game_trace = m_scratch / "tmp" / "tarnwick_demo_game_ran.txt";
        // The stand-in's tee creates the file before its line arrives: wait for the line, not the file.
        QTRY_VERIFY_WITH_TIMEOUT(slurp(game_trace).find("ran in " + (m_root / "game" / "x64").string()) !=
                                     std::string::npos,
                                 20000);
        const std::string setup_trace = slurp(m_scratch / "tmp" / "tarnwick_demo_anticheat_setup.txt");
        QVERIFY2(setup_trace.find("install " + tw::threads::game_launch().product_id) != std::string::npos,
                 setup_trace.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(log().find("\t_on_finish_game\n") != std::string::npos, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().rfind("[ui] state [CAN_PLAY]") > log().rfind("\t_on_finish_game\n"),
                                 60000);
        const std::string after = log().substr(log().rfind("\t_on_finish_game\n"));
        QVERIFY(after.find("set_state: CHECK_SERVER_ACCESS") != std::string::npos);
        // News are fetched once per run.
        std::size_t fetches = 0;
        for (auto at = log().find("[ui] load_news"); at != std::string::npos;
             at = log().find("[ui] load_news", at + 1))
            ++fetches;
        QCOMPARE(fetches, std::size_t{1});
        quit_and_expect_nothing_running();
    }

    // A slow transfer paused and resumed from the window; closing during the update asks, "no" keeps
    // it running, "yes" stops the workflow, the transfer and the worker.
    void pauseResumeAndCloseDuringUpdate()
    {
        slow_torrents();
        serve(6);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::UPDATE_GAME), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->prog_bar->value() > 0, 30000);
        QVERIFY(m_window->prog_bar_updater->isVisible());

        QTest::mouseClick(m_window->btn_pause_download_game, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::UPDATE_GAME_ON_PAUSE), 30000);
        QTRY_VERIFY(m_window->btn_resume_download_game->isVisible());
        QVERIFY(!m_window->btn_pause_download_game->isVisible());
        QVERIFY(!m_window->prog_bar->isVisible());
        QVERIFY(m_services->updater().is_running()); // the worker keeps what it has

        QTest::mouseClick(m_window->btn_resume_download_game, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::UPDATE_GAME), 10000);
        QVERIFY(log().find("game_updater is already running") != std::string::npos);

        {
            BoxAnswerer no(QMessageBox::NoRole);
            m_window->close();
            QTRY_VERIFY(!no.texts.isEmpty());
        }
        QVERIFY(reached(STATE::UPDATE_GAME));
        QVERIFY(m_window->main_thread->isRunning());
        QVERIFY(m_window->isVisible());

        BoxAnswerer yes(QMessageBox::YesRole);
        quit_and_expect_nothing_running();
        QVERIFY(log().find("set_state: UPDATE_GAME_ON_PAUSE") != std::string::npos);
    }

    // The server under maintenance: the picture replaces the content and stays while the access is
    // checked again; when the server opens, the content comes back. The header buttons stay.
    void maintenancePictureWhileTheServerIsClosed()
    {
        serve();
        std::ofstream(m_releases->tree() / "server_access_file.txt") << "1";
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->label_patch->isVisible(), 30000);
        QVERIFY(!m_window->central_widget->isVisible());
        QVERIFY(m_window->btn_close->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(log().find("[ui] state [CHECK_SERVER_ACCESS]",
                                            log().find("[CHECK_SERVER_PATCH]")) != std::string::npos,
                                 20000);
        QVERIFY(m_window->label_patch->isVisible()); // kept through the re-check

        std::ofstream(m_releases->tree() / "server_access_file.txt") << "2";
        QTRY_VERIFY_WITH_TIMEOUT(state() >= STATE::VERIFY_LAUNCHER_VERSION, 30000);
        QTRY_VERIFY(!m_window->label_patch->isVisible());
        QVERIFY(m_window->central_widget->isVisible());
        quit_and_expect_nothing_running();
    }

    // The update server asks for a key the player does not have: a warning, the key is forgotten,
    // the workflow stops and the status line asks for a restart. Requests are dropped from then on.
    void refusedKeyStopsTheWorkflow()
    {
        serve();
        m_overrides["key_servers"] = {{{"digest", sha256_hex("the closed test")},
                                       {"server_url", m_ports.server_url()},
                                       {"cdn_url", m_ports.cdn_url()}}};
        write_overrides();
        store_settings([](auto& settings) { settings.set("server_key", std::string(64, 'a')); });
        BoxAnswerer ok(QMessageBox::AcceptRole);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(!ok.texts.isEmpty(), 30000);
        QCOMPARE(ok.texts.front(), QString::fromStdString(tw::locale::MSG::invalid_key().second));
        QTRY_VERIFY(!m_window->main_thread->isRunning());
        QVERIFY(m_services->settings().get("server_key").is_none());
        QCOMPARE(m_window->label_status->text(), LabelStatus::with_link_colour(QString::fromStdString(
                                                     tw::locale::get_text(STATE::UNDEFINED))));
        QVERIFY(!m_window->btn_play->isEnabled());
        m_window->to_can_play();
        QVERIFY(log().find("main_thread is not running") != std::string::npos);
        quit_and_expect_nothing_running();
    }

    // A desktop without a tray (the offscreen platform has none): the close button minimises, as the
    // task bar shows the window again; the launcher goes on. With "to_tray" off it quits.
    void closeButtonWithoutTrayMinimises()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        serve();
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 120000);
        QTest::mouseClick(m_window->btn_close, Qt::LeftButton);
        QTRY_VERIFY(m_window->isMinimized());
        QVERIFY(log().find("[ui] accept_close") == std::string::npos);
        QVERIFY(m_window->main_thread->isRunning());

        m_services->settings().set("to_tray", false);
        QTest::mouseClick(m_window->btn_close, Qt::LeftButton);
        QTRY_VERIFY(log().find("[ui] accept_close") != std::string::npos);
        QVERIFY(!m_window->main_thread->isRunning());
        QVERIFY(!m_services->updater().is_running());
        QVERIFY(!m_services->downloads().is_running());
        m_window.reset();
        m_services.reset();
    }

    // The close question of an update stays up while the player thinks; when the update ends meanwhile
    // it closes by itself as "no": the launcher goes on, the window stays.
    void cancelQuestionClosesWhenTheUpdateEnds()
    {
        slow_torrents();
        serve(3);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::UPDATE_GAME), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->prog_bar->value() > 0, 30000);

        bool seen = false;
        bool answered_by_test = false;
        QTimer watch;
        watch.setInterval(100);
        const auto started = std::chrono::steady_clock::now();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            // A question that outlives the update by far is stale: the test ends it itself.
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(150)) {
                answered_by_test = true;
                box->reject();
            }
        });
        watch.start();
        m_window->close(); // returns when the question has gone
        watch.stop();
        QVERIFY(seen);
        QVERIFY(!answered_by_test);
        QVERIFY(state() >= STATE::VERIFY_GAME_VERSION);
        QVERIFY(m_window->main_thread->isRunning());
        QVERIFY(m_window->isVisible());
        QVERIFY(log().find("[ui] cancel_update question closed") != std::string::npos);
        QVERIFY(log().find("[ui] accept_close") == std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 60000);
        quit_and_expect_nothing_running();
    }

    // Without the server, after "continue": the packs the record names are all there, so Play is
    // enabled and the status says the game could not be checked. After the game the question is not
    // asked again over the hidden window: the answer stands.
    void offlineWithTheRecordedPacksPlays()
    {
        install_then_lose_the_server();
        if (QTest::currentTestFailed())
            return;
        BoxAnswerer yes(QMessageBox::YesRole);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 60000);
        QTRY_VERIFY(m_window->btn_play->isEnabled());
        QCOMPARE(yes.texts.size(), 1);
        QCOMPARE(m_window->label_status->text(),
                 QString::fromStdString(tw::locale::lc(tw::locale::STR::OFFLINE_NOT_CHECKED)));
        // No server from the start: the news panel says there are no news instead of staying blank.
        QVERIFY(m_window->news_widget->label_no_news->isVisible());
        QCOMPARE(m_window->news_widget->label_no_news->text(),
                 QString::fromStdString(tw::locale::lc(tw::locale::STR::NO_NEWS)));

        QTest::mouseClick(m_window->btn_play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log().find("\t_on_finish_game\n") != std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log().rfind("[ui] state [CAN_PLAY]") > log().rfind("\t_on_finish_game\n"),
                                 60000);
        QCOMPARE(yes.texts.size(), 1);
        QVERIFY(log().find("going on without the server, as answered") != std::string::npos);
        quit_and_expect_nothing_running();
    }

    // A server whose certificate this run cannot verify gives neither the game's version nor its packs:
    // "yes" to the certificate question takes the road without the server, with what is installed,
    // and files no report of a failure.
    void unverifiedServerAcceptedPlaysWhatIsInstalled()
    {
        serve();
        const auto installed =
            tw::test::run_process({TW_CLI_EXE, "update", "--root", m_root.string()},
                                  {.env = {{"SSL_CERT_FILE", m_server->cacert().string()}}});
        QVERIFY2(installed.exit_status == 0, installed.err.c_str());
        // The same server, but a bundle that does not hold its CA.
        m_overrides["ca_bundle"] = "/etc/ssl/certs/ca-certificates.crt";
        write_overrides();
        const std::size_t log_start = log().size();
        BoxAnswerer yes(QMessageBox::YesRole);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 60000);
        QTRY_VERIFY(m_window->btn_play->isEnabled());
        QCOMPARE(yes.texts.size(), 1);
        QCOMPARE(yes.texts.front(),
                 QString::fromStdString(tw::locale::lc(tw::locale::STR::NOT_VERIFY_SSL_TEXT)));
        QCOMPARE(m_window->label_status->text(),
                 QString::fromStdString(tw::locale::lc(tw::locale::STR::OFFLINE_NOT_CHECKED)));
        const std::string all = log();
        const std::string run = all.size() >= log_start ? all.substr(log_start) : all; // rolled over
        QVERIFY2(run.find("[CRITICAL]") == std::string::npos, run.c_str());
        QVERIFY2(run.find("log_info: ") == std::string::npos, run.c_str());
        quit_and_expect_nothing_running();
    }

    // The same with a recorded pack gone: Play stays disabled and the status says why.
    void offlineWithAPackMissingKeepsPlayDisabled()
    {
        install_then_lose_the_server();
        if (QTest::currentTestFailed())
            return;
        const json packs_info = m_releases->packs_info();
        fs::remove(m_root / "packs" / (packs_info.begin().key() + ".tw"));
        BoxAnswerer yes(QMessageBox::YesRole);
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 60000);
        QTRY_COMPARE(m_window->label_status->text(),
                     QString::fromStdString(tw::locale::lc(tw::locale::STR::OFFLINE_PACKS_MISSING)));
        QVERIFY(!m_window->btn_play->isEnabled());
        QTest::mouseClick(m_window->btn_play, Qt::LeftButton);
        QVERIFY(m_window->isVisible());
        QVERIFY(!fs::exists(m_scratch / "tmp" / "tarnwick_demo_game_ran.txt"));
        quit_and_expect_nothing_running();
    }

    // The language selector switches the whole window at once, the status line included.
    void languageSwitchesTheWindowLive()
    {
        serve();
        store_settings([](auto& settings) { settings.set_locale(1); });
        start_launcher();
        QTRY_VERIFY_WITH_TIMEOUT(reached(STATE::CAN_PLAY), 120000);
        // The state changes first; the status line follows when the window handles the queued report.
        QTRY_COMPARE(m_window->label_status->text(),
                     QString::fromStdString(tw::locale::lc_in(int(STATE::CAN_PLAY), 1)));
        m_window->locale_combo_box->setCurrentIndex(0);
        QCOMPARE(m_services->settings().locale_index(), 0);
        QCOMPARE(m_window->label_status->text(),
                 QString::fromStdString(tw::locale::lc_in(int(STATE::CAN_PLAY), 0)));
        quit_and_expect_nothing_running();
    }
};

int main(int argc, char** argv)
{
    if (const auto status = tw::app::run_worker_if_requested(std::vector<std::string>(argv, argv + argc)))
        return *status;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    app.setStyleSheet(QString::fromStdString(std::string(tw::gui::styleSheet)));
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
