#include "gui/main_window/main_window.h"

#include "core/config/config.h"
#include "core/diagnostics/diag_thread.h"
#include "core/downloads/download_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/locale/catalogue.h"
#include "core/locale/locale_manager.h"
#include "core/logging/log.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/url_manager.h"
#include "core/verification/verification.h"
#include "core/web/server_files.h"
#include "core/workflow/game_thread.h"
#include "core/workflow/launcher_services.h"
#include "core/workflow/main_thread.h"
#include "gui/common/open_link.h"
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/common/window_placement.h"
#include "gui/dialogs/message_box.h"
#include "gui/look/picture.h"
#include "gui/main_window/ready_notice.h"
#include "gui/main_window/taskbar_status.h"
#include "gui/main_window/tray_icon.h"
#include "gui/settings/setting_window.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"
#include "platform/restore_request.h"
#include "platform/taskbar_progress.h"
#include "platform/termination_signal.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace tw::gui {
namespace {

logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.main_window");
    return logger;
}

const char* to_text(bool value)
{
    return value ? "True" : "False";
}

std::string render_flag(const std::optional<bool>& value)
{
    return value ? to_text(*value) : "None";
}

std::string state_name(const std::optional<STATE>& state)
{
    return state ? locale::to_str(*state) : "None";
}

bool is_state(const std::optional<STATE>& state, STATE wanted)
{
    return state && *state == wanted;
}

// The states in which closing cancels an update.
bool is_update_state(const std::optional<STATE>& state)
{
    return is_state(state, STATE::UPDATE_LAUNCHER) || is_state(state, STATE::UPDATE_GAME) ||
           is_state(state, STATE::UPDATE_GAME_ON_PAUSE);
}

// From the close to the process's end: the workflow's stop, the transfers, the worker and whatever
// still runs then share this.
constexpr std::chrono::milliseconds SHUTDOWN_BUDGET{2500};

// The status text and the download bar's value that a progress report stands for.
struct StatusView
{
    std::string text;
    int bar = 0;
};

StatusView status_view(STATE state, const threads::MainProgress& progress_1,
                       std::optional<bool> offline_missing, bool verified)
{
    StatusView view{locale::get_text(state), 0};
    // Ready after the player's own check of the game files: its result, not only the state.
    if (state == STATE::CAN_PLAY && verified)
        view.text = locale::lc(locale::STR::VERIFY_GAME_DONE);
    // Ready without the server: the player is told what could not be checked, or what is missing.
    if (state == STATE::CAN_PLAY && offline_missing)
        view.text = locale::lc(*offline_missing ? locale::STR::OFFLINE_PACKS_MISSING
                                                : locale::STR::OFFLINE_NOT_CHECKED);
    if (const auto* percent = std::get_if<double>(&progress_1)) {
        view.bar = static_cast<int>(*percent);
        view.text = fmt::format("{}: {}%", view.text, view.bar);
    } else if (const auto* launcher = std::get_if<threads::LauncherProgress>(&progress_1)) {
        view.bar = launcher->percent;
        if (state == STATE::DOWNLOAD_LAUNCHER)
            view.text = locale::fill_placeholders(view.text, {std::to_string(launcher->percent),
                                                              std::to_string(launcher->downloaded),
                                                              std::to_string(launcher->total)});
    } else if (const auto* game = std::get_if<download_manager::DownloadProgress>(&progress_1)) {
        view.bar = static_cast<int>(game->percent);
        if (state == STATE::UPDATE_GAME)
            view.text = locale::fill_placeholders(
                view.text, {std::to_string(game->percent), std::to_string(game->downloaded),
                            std::to_string(game->total), game->speed, game->time_left});
    }
    return view;
}

} // namespace

MainWindow::MainWindow(threads::LauncherServices& services, QWidget* parent)
    : QMainWindow(parent), m_services(services)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setWindowTitle(to_qstring(config::LAUNCHER_NAME));
    // The stored language for every localised widget created from here on.
    locale::LocaleManager::init_locale();
    qApp->installNativeEventFilter(this);

    // Built once, hidden; its construction applies the stored language (the run's server is chosen by
    // then, in the services, the one place for both fronts).
    auto settings_services = setting_window_services(services.settings(), services.urls(),
                                                     services.downloads(), services.updater());
    settings_services.get_state = [this] { return get_state(); };
    settings_services.set_state = [this](STATE state) { set_state(state); };
    settings_services.force_close = [this] { force_close(); };
    set_settings_window(new SettingWindow(std::move(settings_services), this));
}

MainWindow::~MainWindow()
{
    qApp->removeNativeEventFilter(this);
    // The window goes before the services: nothing of the workflow may report to it any more.
    if (main_thread)
        main_thread->disconnect(this);
    if (game_thread)
        game_thread->disconnect(this);
}

bool MainWindow::init_background()
{
    if (!set_window_background(*this, to_qstring(config::PATH().BACKGROUND_IMAGE_PATH))) {
        log()->critical("[ui] Failed init_background of main_win: {}",
                        config::PATH().BACKGROUND_IMAGE_PATH.string());
        return false;
    }
    return true;
}

bool MainWindow::init_ui()
{
    log()->info("[ui] MainWindow init_ui");
    if (!init_background())
        return false;
    const auto& path = config::PATH();

    central_widget = new QWidget(this);
    setCentralWidget(central_widget);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        log()->info("[ui] SystemTray is available");
        tray_icon = new TWTrayIcon(this);
        connect(tray_icon, &TWTrayIcon::show_hide_requested, this, &MainWindow::on_show_hide);
        m_ready_notice = new ReadyNotice(*tray_icon, *this, this);
        connect(m_ready_notice, &ReadyNotice::shown, this,
                [] { log()->info("[ui] tray message: the game is ready to play"); });
        // Back as from the tray's double-click; a window the player has brought back meanwhile stays put.
        connect(m_ready_notice, &ReadyNotice::restore_requested, this, [this] {
            if (isHidden() || isMinimized())
                restore_from_tray();
        });
    } else {
        log()->error("[ui] SystemTray is not available");
    }

    btn_settings = new HeaderButton(to_qstring(path.SETTINGS_ICON_PATH), this);
    btn_settings->move(785, 30);
    connect(btn_settings, &QPushButton::clicked, this, &MainWindow::_on_clicked_settings);
    btn_minimize = new HeaderButton(to_qstring(path.MINIMIZE_ICON_PATH), this);
    btn_minimize->move(825, 30);
    connect(btn_minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    btn_close = new HeaderButton(to_qstring(path.CLOSE_ICON_PATH), this);
    btn_close->move(865, 30);
    connect(btn_close, &QPushButton::clicked, this, &MainWindow::close_action);

    btn_play = new PlayButton(std::string(config::PLAY_ICON_NAME), central_widget);
    btn_play->move(720, 550);
    btn_play->setEnabled(false);
    // Enter plays when Play may be pressed, as a click would.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* play_key = new QShortcut(QKeySequence(key), this);
        connect(play_key, &QShortcut::activated, this, [this] {
            if (btn_play->isEnabled() && btn_play->isVisible())
                btn_play->click();
        });
    }
    connect(btn_play, &QPushButton::clicked, this, &MainWindow::_on_clicked_play);
    btn_pause_download_game = new DownloadButton(to_qstring(path.PAUSE_ICON_PATH), central_widget);
    btn_pause_download_game->move(720, 550);
    btn_pause_download_game->hide();
    connect(btn_pause_download_game, &QPushButton::clicked, this,
            &MainWindow::_on_clicked_pause_download_game);
    btn_resume_download_game = new DownloadButton(to_qstring(path.RESUME_ICON_PATH), central_widget);
    btn_resume_download_game->move(720, 550);
    btn_resume_download_game->hide();
    connect(btn_resume_download_game, &QPushButton::clicked, this,
            &MainWindow::_on_clicked_resume_download_game);

    prog_bar = new ProgressBar(central_widget);
    prog_bar->move(50, 550);
    prog_bar->hide();
    prog_bar_updater = new ProgressBarUpdater(central_widget);
    prog_bar_updater->move(50, 575);
    prog_bar_updater->hide();
    label_status = new LabelStatus(central_widget);
    label_status->move(55, 550);
    label_status->setTextFormat(Qt::RichText);
    connect(label_status, &QLabel::linkActivated, this, [](const QString& url) { open_link(url); });

    label_version = new QLabel(QString("ver. %1").arg(to_qstring(config::LAUNCHER_VERSION)), central_widget);
    label_version->setObjectName("label_version");
    label_version->move(50, 620);

    header_widget = new HeaderWidget(central_widget);
    header_widget->move(450, 100);

    locale_combo_box = new LocaleComboBox(central_widget);
    locale_combo_box->move(840, 105);
    // Set before connecting: taking the stored language is no change.
    locale_combo_box->setCurrentIndex(m_services.settings().locale_index());
    connect(locale_combo_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::change_locale);

    news_widget = new NewsWidget(central_widget);
    news_widget->move(50, 200);

    label_patch = new PatchImage(this);

    move_on_center();
    show();
    // The native window exists once shown: its handle names the taskbar button.
    m_taskbar = new TaskbarStatus(
        platform::make_taskbar_progress(static_cast<platform::WindowHandle>(winId())), this);
    watch_termination_requests();
    return true;
}

void MainWindow::init_threads()
{
    main_thread = &m_services.main_thread();
    connect(main_thread, &threads::MainThread::change_signal, this, &MainWindow::_on_change_main_state,
            Qt::QueuedConnection);
    connect(main_thread, &threads::MainThread::show_signal, this, &MainWindow::_show_main_state,
            Qt::QueuedConnection);
    connect(main_thread, &QThread::finished, this, &MainWindow::_on_finish_main, Qt::QueuedConnection);
    main_thread->start();

    game_thread = new threads::GameThread(threads::game_launch(), this);
    connect(game_thread, &QThread::finished, this, &MainWindow::_on_finish_game, Qt::QueuedConnection);
}

void MainWindow::set_state(std::optional<STATE> state)
{
    if (!main_thread || !main_thread->isRunning()) {
        log()->error("main_thread is not running");
        return;
    }
    main_thread->set_state(state);
}

std::optional<STATE> MainWindow::get_state() const
{
    if (!main_thread) {
        log()->critical("Invalid main_thread: {}", "None");
        return std::nullopt;
    }
    return main_thread->get_state();
}

void MainWindow::stop_main_thread()
{
    log()->info("stop_main_thread");
    auto wait = std::chrono::milliseconds(3000);
    // Closing: what the pause took already counts.
    if (m_close_started)
        wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                              *m_close_started + SHUTDOWN_BUDGET - std::chrono::steady_clock::now()),
                          std::chrono::milliseconds(0), wait);
    m_services.stop_main_thread(wait);
}

void MainWindow::stop_threads_and_processes()
{
    log()->info("stop_threads_and_processes");
    m_services.stop_threads_and_processes();
}

void MainWindow::force_stop()
{
    log()->info("force_stop");
    stop_main_thread();
    stop_threads_and_processes();
    _show_main_state(STATE::UNDEFINED, {}, std::nullopt);
}

void MainWindow::force_close()
{
    log()->info("[ui] force_close");
    _force_close = true;
    close();
}

void MainWindow::to_can_play()
{
    log()->info("[ui] to_can_play");
    set_state(STATE::CAN_PLAY);
}

void MainWindow::run_game()
{
    if (!game_thread) {
        log()->critical("Invalid game_thread: {}", "None");
        return;
    }
    if (game_thread->isRunning()) {
        log()->error("game_thread is already running");
        const auto [title, text] = locale::MSG::failed_run_game();
        MessageBox::warning(nullptr, to_qstring(title), to_qstring(text));
        return;
    }
    hide();
    game_thread->start();
}

void MainWindow::load_news()
{
    if (_loaded_news)
        return;
    log()->info("[ui] load_news");
    nlohmann::json news_list;
    try {
        news_list = web_utils::get_news_list();
        if (news_list.empty())
            throw std::runtime_error(fmt::format("Invalid news_list: {}", news_list.dump()));
    } catch (const std::exception& error) {
        log()->error("[ui] Failed load news_list: {}", error.what());
        news_widget->show_no_news();
        return;
    }
    try {
        news_widget->init_news_list(news_list);
    } catch (const std::exception& error) {
        log()->error("[ui] Failed init_news_list: {}", error.what());
        return;
    }
    _loaded_news = true;
}

void MainWindow::change_locale(int index)
{
    log()->info("[ui] change_locale: {}", index);
    try {
        m_services.settings().set_locale(index);
    } catch (const std::out_of_range&) {
        log()->error("[ui] Invalid locale index: {}", index);
        return;
    }
    locale::LocaleManager::init_locale();
    // The status line follows at once rather than at the next report.
    if (m_shown_state)
        label_status->setText(to_qstring(
            status_view(*m_shown_state, m_shown_progress, offline_missing(), m_forced_check_passed).text));
    if (settings_win) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(settings_win, &change);
    }
}

void MainWindow::hide()
{
    if (settings_win)
        settings_win->hide();
    if (tray_icon)
        QMainWindow::hide();
    else
        showMinimized();
}

void MainWindow::on_show_hide()
{
    if (isHidden() || isMinimized())
        restore_from_tray();
    else
        hide();
}

void MainWindow::restore_from_tray()
{
    // Placed while still hidden: the map request carries the final position, so no later move races
    // the window manager's placement of a window it takes on anew after the tray withdrew it.
    move_on_center();
    setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) |
                   Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::restore_requested()
{
    // Not from inside the toolkit's own dispatch (the native event filter, a state change under way):
    // the window is shown from the event loop once that event is done, and a burst of requests shows it
    // once.
    if (m_restore_pending)
        return;
    m_restore_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_restore_pending = false;
            restore_from_tray();
            log()->info("[ui] Shown first window from tray");
        },
        Qt::QueuedConnection);
}

void MainWindow::move_on_center()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // A window larger than the screen (a high scale on a small screen) keeps its header on it.
    move(clamped_position(frame, screen->availableGeometry()));
}

void MainWindow::close_action()
{
    const auto stored = m_services.settings().get("to_tray");
    const bool* value = stored.get_if<bool>();
    const bool to_tray = value ? *value : true;
    log()->info("[ui] close_action to_tray: {}", to_text(to_tray));
    // Without a tray, hide() minimises: the task bar shows the window again.
    if (to_tray)
        hide();
    else
        close();
}

void MainWindow::_on_change_main_state(STATE state, QString exc_filename)
{
    log()->info("_on_change_main_state: ({}, '{}')", locale::to_str(state), exc_filename.toStdString());
    if (m_cancel_question && !is_update_state(state)) {
        // The update the question would cancel has ended: the question has no answer left to give.
        log()->info("[ui] cancel_update question closed: {}", locale::to_str(state));
        m_cancel_question->reject();
    }
    // A check the player asked for is followed to its end: ready (via the news) means it passed.
    if (state == STATE::FORCE_VERIFY_GAME_VERSION)
        m_forced_check_running = true;
    else if (state != STATE::LOAD_NEWS && state != STATE::CAN_PLAY)
        m_forced_check_running = false;
    m_forced_check_passed = m_forced_check_running && state == STATE::CAN_PLAY;
    if (m_forced_check_passed) {
        m_forced_check_running = false;
        log()->info("[ui] forced verification passed");
    }
    if (m_taskbar)
        m_taskbar->state_changed(state);
    if (m_ready_notice)
        m_ready_notice->state_changed(state);
    prog_bar->hide();
    prog_bar_updater->hide();
    if (state == STATE::DOWNLOAD_LAUNCHER || state == STATE::VERIFY_GAME_VERSION ||
        state == STATE::FORCE_VERIFY_GAME_VERSION) {
        prog_bar->setValue(0);
        prog_bar->show();
    } else if (state == STATE::UPDATE_GAME) {
        prog_bar->setValue(0);
        prog_bar->show();
        prog_bar_updater->setValue(0);
        prog_bar_updater->show();
    }
    btn_pause_download_game->hide();
    btn_resume_download_game->hide();

    auto ask = [this](const locale::Message& message, std::optional<int> timeout) {
        return MessageBox::question(this, to_qstring(message.first), to_qstring(message.second), timeout);
    };
    if (state == STATE::CHECK_SERVER_PATCH) {
        label_patch->show();
        central_widget->hide();
    } else if (state == STATE::CHECK_SERVER_ACCESS_BY_KEY) {
        auto& urls = m_services.urls();
        if (urls.has_server_access_by_key(m_services.server_key())) {
            set_state(STATE::CHECK_SERVER_ACCESS);
        } else {
            m_services.settings().remove("server_key");
            log()->info("[ui] Access to the server is refused: {}", urls.SERVER_URL);
            const auto [title, text] = locale::MSG::invalid_key();
            MessageBox::warning(this, to_qstring(title), to_qstring(text));
            force_stop();
        }
    } else if (state != STATE::CHECK_SERVER_ACCESS) {
        label_patch->hide();
        central_widget->show();
        // The news come once the server answers; a server that never did leaves them untold, not blank.
        if (!_loaded_news &&
            (state == STATE::FAILED_SERVER_ACCESS || state == STATE::FAILED_VERIFY_SSL ||
             state == STATE::CRITICAL_ERROR || state == STATE::FILEACCESS_ERROR || state == STATE::UNDEFINED))
            news_widget->show_no_news();
        const int timeout = config::CONST::MESSAGEBOX_TIMEOUT;
        switch (state) {
        case STATE::FAILED_SERVER_ACCESS:
            if (m_offline) {
                // Asked and answered in this run: after the game the window may sit in the tray, and
                // the answer stands.
                log()->info("[ui] not_connect_server: going on without the server, as answered");
                set_state(STATE::CAN_PLAY);
                break;
            }
            log()->info("[ui] ask_not_connect_server");
            if (ask(locale::MSG::not_connect_server(), std::nullopt)) {
                m_offline = true;
                set_state(STATE::CAN_PLAY);
            } else {
                stop_main_thread();
            }
            break;
        case STATE::FAILED_VERIFY_SSL:
            log()->info("[ui] ask_not_verify_ssl");
            if (ask(locale::MSG::not_verify_ssl(), std::nullopt)) {
                m_services.urls().verify_ssl = false;
                set_state(STATE::CHECK_SERVER_ACCESS);
            } else {
                stop_main_thread();
            }
            break;
        case STATE::ASK_DOWNLOAD_LAUNCHER:
            log()->info("[ui] ask_download_launcher");
            if (ask(locale::MSG::not_last_launcher_version(), timeout))
                set_state(STATE::DOWNLOAD_LAUNCHER);
            else
                stop_main_thread();
            break;
        case STATE::ASK_UPDATE_GAME:
            log()->info("[ui] ask_update_game");
            if (ask(update_question(), timeout))
                set_state(STATE::UPDATE_GAME);
            else
                stop_main_thread();
            break;
        case STATE::NEED_SHUTDOWN:
            close();
            break;
        case STATE::VERIFY_LAUNCHER_VERSION:
            // The server answers again: a later loss of it is asked about anew.
            m_offline = false;
            m_offline_missing.reset();
            load_news();
            break;
        case STATE::LOAD_NEWS:
            // The server verified the game: ready in the full sense again.
            m_offline = false;
            m_offline_missing.reset();
            to_can_play();
            break;
        case STATE::CAN_PLAY:
            if (m_offline) {
                m_offline_missing = main_utils::recorded_packs_missing(config::PATH());
                log()->info("[ui] can_play without the server. packs missing: {}",
                            to_text(*m_offline_missing));
            }
            break;
        case STATE::UPDATE_GAME:
            btn_pause_download_game->show();
            break;
        case STATE::UPDATE_GAME_ON_PAUSE:
            btn_resume_download_game->show();
            break;
        default:
            break;
        }
    }
    btn_play->setEnabled(state == STATE::CAN_PLAY && !offline_missing().value_or(false));
    if (state == STATE::FILEACCESS_ERROR && main_thread && main_thread->refused_for_space()) {
        const auto space = main_thread->update_space().value_or(download_manager::UpdateSpace{});
        const auto [title, text] = locale::MSG::not_enough_space(space.disk_mb(), space.free_mb());
        MessageBox::critical(this, to_qstring(title), to_qstring(text));
    } else if (state == STATE::FILEACCESS_ERROR && !exc_filename.isEmpty()) {
        const auto [title, text] = locale::MSG::permission_denied(exc_filename.toStdString());
        MessageBox::critical(this, to_qstring(title), to_qstring(text));
    }
}

locale::Message MainWindow::update_question() const
{
    const auto space = main_thread ? main_thread->update_space() : std::nullopt;
    if (!space)
        return locale::MSG::not_last_game_version();
    return locale::MSG::not_last_game_version_with_sizes(space->download_mb(), space->disk_mb());
}

void MainWindow::_show_main_state(STATE state, threads::MainProgress progress_1,
                                  threads::WorkerProgress progress_2)
{
    const StatusView view = status_view(state, progress_1, offline_missing(), m_forced_check_passed);
    std::string log_text = fmt::format("{} | {}", threads::render(progress_1), threads::render(progress_2));
    if (const auto* game = std::get_if<download_manager::DownloadProgress>(&progress_1);
        game && state == STATE::UPDATE_GAME)
        log_text = fmt::format("{}% {}/{} ({}) ~ {} | {}", game->percent, game->downloaded, game->total,
                               game->speed, game->time_left, threads::render(progress_2));
    prog_bar->setValue(view.bar);
    if (m_taskbar)
        m_taskbar->progress_shown(state, view.bar);
    if (progress_2)
        prog_bar_updater->setValue(static_cast<int>(*progress_2));
    label_status->setText(to_qstring(view.text));
    m_shown_state = state;
    m_shown_progress = progress_1;
    log()->info("[ui] state [{}] {}", locale::to_str(state), log_text);
}

void MainWindow::_on_finish_main()
{
    log()->info("_on_finish_main");
    label_patch->hide();
    central_widget->show();
    stop_threads_and_processes();
}

void MainWindow::_on_finish_game()
{
    log()->info("_on_finish_game");
    set_state(STATE::CHECK_SERVER_ACCESS);
}

void MainWindow::_on_clicked_play()
{
    log()->info("[user] _on_clicked_play");
    const auto state = get_state();
    if (is_state(state, STATE::CAN_PLAY) && offline_missing().value_or(false))
        log()->error("Failed run_game. Game files are missing and the server is unreachable");
    else if (is_state(state, STATE::CAN_PLAY))
        run_game();
    else
        log()->error("Failed run_game. No access from state={}", state_name(state));
}

void MainWindow::_on_clicked_pause_download_game()
{
    log()->info("[user] _on_clicked_pause_download_game");
    const auto state = get_state();
    if (!is_state(state, STATE::UPDATE_GAME)) {
        log()->error("Failed pause. No access from state={}", state_name(state));
        return;
    }
    const auto complete = m_services.downloads().complete_status();
    if (complete.value_or(false))
        log()->warn("Pause is forbidden. download_manager.complete_status: {}", render_flag(complete));
    else
        set_state(STATE::UPDATE_GAME_ON_PAUSE);
}

void MainWindow::_on_clicked_resume_download_game()
{
    log()->info("[user] _on_clicked_resume_download_game");
    const auto state = get_state();
    if (!is_state(state, STATE::UPDATE_GAME_ON_PAUSE)) {
        log()->error("Failed resume. No access from state={}", state_name(state));
        return;
    }
    const auto complete = m_services.downloads().complete_status();
    if (complete.value_or(false))
        log()->warn("Resume is forbidden. download_manager.complete_status: {}", render_flag(complete));
    else
        set_state(STATE::UPDATE_GAME);
}

void MainWindow::_on_clicked_settings()
{
    log()->info("[user] _on_clicked_settings");
    if (settings_win)
        settings_win->show();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    log()->info("[ui] closeEvent: {}", event->spontaneous() ? "spontaneous" : "requested");
    if (m_close_started) {
        // Already closing (a second request from a nested loop): nothing more to do.
        event->accept();
        return;
    }
    auto state = get_state();
    if (!_force_close && is_update_state(state)) {
        log()->info("[ui] ask_cancel_update");
        const auto [title, text] = locale::MSG::cancel_update();
        QuestionMessageBox box(to_qstring(title), to_qstring(text), this);
        m_cancel_question = &box;
        const bool agreed = MessageBox::ask(box);
        m_cancel_question = nullptr;
        if (m_close_started) {
            // Closed meanwhile by another road (a session's end) while the question was open.
            event->accept();
            return;
        }
        if (!agreed) {
            event->ignore();
            restore_from_tray();
            return;
        }
        // The state may have moved on while the question was open.
        state = get_state();
    }
    accept_close(event, state);
}

void MainWindow::accept_close(QCloseEvent* event, std::optional<STATE> state)
{
    log()->info("[ui] accept_close");
    m_close_started = std::chrono::steady_clock::now();
    if (is_state(state, STATE::UPDATE_GAME))
        set_state(STATE::UPDATE_GAME_ON_PAUSE);
    if (tray_icon)
        tray_icon->hide();
    // The taskbar's bar goes with the window, also from a dock that outlives it.
    delete m_taskbar;
    m_taskbar = nullptr;
    hide();
    stop_main_thread();
    stop_threads_and_processes();
    event->accept();
    QApplication::quit();
}

std::optional<std::chrono::steady_clock::time_point> MainWindow::shutdown_deadline() const
{
    if (!m_close_started)
        return std::nullopt;
    return *m_close_started + SHUTDOWN_BUDGET;
}

bool MainWindow::finish(std::chrono::steady_clock::time_point deadline)
{
    const auto left = [deadline] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<unsigned long>(std::max<std::int64_t>(ms.count(), 0));
    };
    const auto diagnostics = findChildren<threads::DiagThread*>();
    for (auto* diag : diagnostics)
        diag->request_stop();
    if (main_thread && main_thread->isRunning()) {
        main_thread->running = false;
        main_thread->wake();
    }
    bool ended = !main_thread || main_thread->wait(left());
    for (auto* diag : diagnostics)
        ended = diag->wait(left()) && ended;
    // The game runs on: it is the player's, and its thread only waits for it.
    if (game_thread && game_thread->isRunning())
        ended = false;
    return ended;
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isHidden())
        restore_requested();
}

bool MainWindow::nativeEventFilter(const QByteArray& event_type, void* message, long*)
{
    if (m_taskbar)
        m_taskbar->native_event(std::string_view(event_type.constData(), event_type.size()), message);
    if (!platform::is_restore_request(std::string_view(event_type.constData(), event_type.size()), message))
        return false;
    // A second start asks: what a window-state change of the hidden window does on Windows.
    restore_requested();
    return true;
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::LeftButton) {
        _move_flag = true;
        old_position = event->globalPos();
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (_move_flag) {
        const QPoint delta = event->globalPos() - old_position;
        move(pos() + delta);
        old_position = event->globalPos();
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    _move_flag = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::watch_termination_requests()
{
    const int fd = platform::termination_request_fd();
    if (fd < 0)
        return;
    m_termination = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_termination, &QSocketNotifier::activated, this, [this] {
        platform::clear_termination_requests();
        log()->info("[ui] The session asks the launcher to end");
        force_close();
    });
}

} // namespace tw::gui
