// MainWindow: the workflow's reports shown as state_view() decides, its questions asked, the game
// started. The widgets are built in main_window_ui.cpp, the close and the tray in main_window_close.cpp.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_detail.h"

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
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/dialogs/message_box.h"
#include "gui/main_window/ready_notice.h"
#include "gui/main_window/state_view.h"
#include "gui/main_window/taskbar_status.h"
#include "gui/main_window/tray_icon.h"
#include "gui/main_window/window_lifecycle.h"
#include "gui/settings/setting_window.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QApplication>

#include <chrono>
#include <stdexcept>
#include <variant>

namespace tw::gui {

using namespace main_window_detail;

// Turns the workflow thread's queued reports into what the window shows, and sends the player's
// decisions back as new states. A change of state arrives in _on_change_main_state, which applies
// the view, asks the state's question and picks the next step; progress arrives separately in
// _show_main_state. The play, pause and resume handlers read the current state first and act only
// in the state meant for them. The offline answer and the last shown status are shared by these
// paths. Until init_threads has run there is no workflow: set_state only logs, and get_state has
// no value.
MainWindow::MainWindow(threads::LauncherServices& services, QWidget* parent)
    : QMainWindow(parent), m_services(services)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setWindowTitle(to_qstring(config::LAUNCHER_NAME));
    // The stored language for every localised widget created from here on.
    locale::LocaleManager::init_locale();
    // Installed on the application, so native messages reach nativeEventFilter while this window
    // is hidden too; a second start's request to come back depends on that. The destructor takes
    // it out again.
    qApp->installNativeEventFilter(this);
    // Must exist before anything can close or restore the window, as those paths use it without a
    // test. Its callback goes through force_close, which skips the question about cancelling an
    // update.
    m_lifecycle = new WindowLifecycle(*this, [this] { force_close(); });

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

void MainWindow::init_threads()
{
    main_thread = &m_services.main_thread();
    // Queued, because the slots touch widgets and open message boxes, which is allowed in the GUI
    // thread only. The workflow thread does not wait for the slot to run.
    connect(main_thread, &threads::MainThread::change_signal, this, &MainWindow::_on_change_main_state,
            Qt::QueuedConnection);
    connect(main_thread, &threads::MainThread::show_signal, this, &MainWindow::_show_main_state,
            Qt::QueuedConnection);
    connect(main_thread, &QThread::finished, this, &MainWindow::_on_finish_main, Qt::QueuedConnection);
    // Started only after the connections are made, so that its first reports are not lost.
    main_thread->start();

    // Created once and not started here: run_game starts this same object for each game, and its
    // finished signal leads back to the server check.
    game_thread = new threads::GameThread(threads::game_launch(), this);
    connect(game_thread, &QThread::finished, this, &MainWindow::_on_finish_game, Qt::QueuedConnection);
}

void MainWindow::set_state(std::optional<STATE> state)
{
    // A request is dropped, with a log line, both before init_threads and after the workflow has
    // ended. A caller gets no sign of it, so nothing may rely on the state having been taken.
    if (!main_thread || !main_thread->isRunning()) {
        log()->error("main_thread is not running");
        return;
    }
    main_thread->set_state(state);
}

std::optional<STATE> MainWindow::get_state() const
{
    // Unlike set_state, this asks only that the thread object exists, so a state can still be read
    // after the thread has ended.
    if (!main_thread) {
        log()->critical("Invalid main_thread: {}", "None");
        return std::nullopt;
    }
    return main_thread->get_state();
}

void MainWindow::stop_main_thread()
{
    log()->info("stop_main_thread");
    m_services.stop_main_thread(m_lifecycle->stop_wait(std::chrono::milliseconds(3000)));
}

void MainWindow::stop_threads_and_processes()
{
    log()->info("stop_threads_and_processes");
    m_services.stop_threads_and_processes();
}

void MainWindow::force_stop()
{
    log()->info("force_stop");
    // The workflow goes first, so that it does not go on while the work it directs is being
    // stopped.
    stop_main_thread();
    stop_threads_and_processes();
    // Called directly instead of waiting for a report from the workflow that was just stopped. The
    // absent worker progress leaves the second bar's value as it is.
    _show_main_state(STATE::UNDEFINED, {}, std::nullopt);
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
    // One game at a time: a thread that is still running means the last game has not been seen to
    // end, so the player gets a message and the window stays.
    if (game_thread->isRunning()) {
        log()->error("game_thread is already running");
        const auto [title, text] = locale::MSG::failed_run_game();
        MessageBox::warning(nullptr, to_qstring(title), to_qstring(text));
        return;
    }
    // This is the class's own hide(), which takes the settings window along and minimises when
    // there is no tray.
    hide();
    game_thread->start();
}

void MainWindow::load_news()
{
    // The flag is set only at the very end, after the widget has taken the list. Any failure
    // leaves it false, so the next VERIFY_LAUNCHER_VERSION report tries again.
    if (_loaded_news)
        return;
    log()->info("[ui] load_news");
    nlohmann::json news_list;
    try {
        news_list = web_utils::get_news_list();
        // True for null, [] and {} alike. The throw leads to the same handler as a failed request,
        // so both end in the "no news" display.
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
        // Stored before init_locale below, which applies the stored language. An index out of
        // range leaves both the setting and the shown language unchanged.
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
        // The event lives on the stack, so it has to be sent and handled at once; a posted event
        // must be on the heap.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(settings_win, &change);
    }
}

void MainWindow::_on_change_main_state(STATE state, QString exc_filename)
{
    log()->info("_on_change_main_state: ({}, '{}')", locale::to_str(state), exc_filename.toStdString());
    // The question runs its own event loop inside closeEvent, which is how this report can arrive
    // while it is open. Rejecting it counts as a no: closeEvent then ignores the close and brings
    // the window back.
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
    // Example: FORCE_VERIFY_GAME_VERSION, LOAD_NEWS, CAN_PLAY gives true at the last step. With
    // UPDATE_GAME in between, the running flag is cleared and CAN_PLAY gives false. The next
    // report of any state sets it back to false.
    m_forced_check_passed = m_forced_check_running && state == STATE::CAN_PLAY;
    if (m_forced_check_passed) {
        m_forced_check_running = false;
        log()->info("[ui] forced verification passed");
    }
    // Null again once accept_close has deleted it, and queued reports may still arrive after that.
    if (m_taskbar)
        m_taskbar->state_changed(state);
    if (m_ready_notice)
        m_ready_notice->state_changed(state);
    const StateView view = state_view(state);
    // Applied before the question below, which blocks in a message box: the window behind it must
    // already show the new state.
    apply_view(view);
    if (state == STATE::CHECK_SERVER_ACCESS_BY_KEY)
        check_server_key();
    answer(view);
    switch (state) {
    case STATE::NEED_SHUTDOWN:
        close();
        break;
    case STATE::VERIFY_LAUNCHER_VERSION:
        // The server answers again: a later loss of it is asked about anew.
        m_offline = false;
        // Cleared together with the flag, so that a later offline choice does not start from an
        // old result before CAN_PLAY works it out again.
        m_offline_missing.reset();
        load_news();
        break;
    case STATE::LOAD_NEWS:
        // The server verified the game: ready in the full sense again.
        m_offline = false;
        m_offline_missing.reset();
        // No news is fetched in this state; that was done at VERIFY_LAUNCHER_VERSION. The state is
        // only passed on to CAN_PLAY, which comes back here as a report of its own.
        to_can_play();
        break;
    case STATE::CAN_PLAY:
        if (m_offline) {
            // Worked out at each offline CAN_PLAY, so files that have gone or come back since the
            // last one are noticed.
            m_offline_missing = main_utils::recorded_packs_missing(config::PATH());
            log()->info("[ui] can_play without the server. packs missing: {}", to_text(*m_offline_missing));
        }
        break;
    default:
        break;
    }
    // Has to follow the switch, since the CAN_PLAY case sets the value that offline_missing()
    // returns.
    btn_play->setEnabled(play_enabled(state, offline_missing()));
    // One state covers two causes. Lack of space is tested first and shown with its sizes;
    // otherwise the file's name is needed, and without one no message appears.
    if (state == STATE::FILEACCESS_ERROR && main_thread && main_thread->refused_for_space()) {
        const auto space = main_thread->update_space().value_or(download_manager::UpdateSpace{});
        const auto [title, text] = locale::MSG::not_enough_space(space.disk_mb(), space.free_mb());
        MessageBox::critical(this, to_qstring(title), to_qstring(text));
    } else if (state == STATE::FILEACCESS_ERROR && !exc_filename.isEmpty()) {
        const auto [title, text] = locale::MSG::permission_denied(exc_filename.toStdString());
        MessageBox::critical(this, to_qstring(title), to_qstring(text));
    }
}

void MainWindow::apply_view(const StateView& view)
{
    // Bars and buttons are hidden first and then shown as the view asks, so nothing is left over
    // from the state before. Bars restart at 0 until _show_main_state brings a value.
    prog_bar->hide();
    prog_bar_updater->hide();
    if (view.download_bar) {
        prog_bar->setValue(0);
        prog_bar->show();
    }
    if (view.worker_bar) {
        prog_bar_updater->setValue(0);
        prog_bar_updater->show();
    }
    btn_pause_download_game->hide();
    btn_resume_download_game->hide();
    // A view that asks for neither leaves the picture and the content as they were.
    if (view.content == ContentView::Maintenance) {
        label_patch->show();
        central_widget->hide();
    } else if (view.content == ContentView::Content) {
        label_patch->hide();
        central_widget->show();
    }
    // The news come once the server answers; a server that never did leaves them untold, not blank.
    if (view.news_untold && !_loaded_news)
        news_widget->show_no_news();
    if (view.pause_button)
        btn_pause_download_game->show();
    if (view.resume_button)
        btn_resume_download_game->show();
}

void MainWindow::check_server_key()
{
    auto& urls = m_services.urls();
    // On success the workflow is moved on from here. On refusal the key is removed before the
    // message opens, and the workflow is stopped once the player has closed it.
    if (urls.has_server_access_by_key(m_services.server_key())) {
        set_state(STATE::CHECK_SERVER_ACCESS);
        return;
    }
    m_services.settings().remove("server_key");
    log()->info("[ui] Access to the server is refused: {}", urls.SERVER_URL);
    const auto [title, text] = locale::MSG::invalid_key();
    MessageBox::warning(this, to_qstring(title), to_qstring(text));
    force_stop();
}

void MainWindow::answer(const StateView& view)
{
    if (view.question == StateQuestion::None)
        return;
    if (view.question == StateQuestion::NotConnectServer && m_offline) {
        // Asked and answered in this run: after the game the window may sit in the tray, and the answer
        // stands.
        log()->info("[ui] not_connect_server: going on without the server, as answered");
        set_state(STATE::CAN_PLAY);
        return;
    }
    // No value means the question is asked without a time limit.
    const std::optional<int> timeout =
        view.question_times_out ? std::optional<int>(config::CONST::MESSAGEBOX_TIMEOUT) : std::nullopt;
    const auto ask = [this, timeout](const locale::Message& message) {
        return MessageBox::question(this, to_qstring(message.first), to_qstring(message.second), timeout);
    };
    switch (view.question) {
    case StateQuestion::NotConnectServer:
        log()->info("[ui] ask_not_connect_server");
        if (ask(locale::MSG::not_connect_server())) {
            // Set before the state is requested: the CAN_PLAY report reads this flag to decide
            // whether to look for missing packs.
            m_offline = true;
            set_state(STATE::CAN_PLAY);
        } else {
            stop_main_thread();
        }
        break;
    case StateQuestion::NotVerifySsl:
        // The game's version and packs are taken from a verified server only, so a server that
        // cannot prove who it is leaves the road without it: play what is installed and verified.
        if (m_offline) {
            log()->info("[ui] not_verify_ssl: going on without the server, as answered");
            set_state(STATE::CAN_PLAY);
            break;
        }
        log()->info("[ui] ask_not_verify_ssl");
        if (ask(locale::MSG::not_verify_ssl())) {
            m_offline = true;
            set_state(STATE::CAN_PLAY);
        } else {
            stop_main_thread();
        }
        break;
    case StateQuestion::DownloadLauncher:
        log()->info("[ui] ask_download_launcher");
        if (ask(locale::MSG::not_last_launcher_version()))
            set_state(STATE::DOWNLOAD_LAUNCHER);
        else
            stop_main_thread();
        break;
    case StateQuestion::UpdateGame:
        log()->info("[ui] ask_update_game");
        // Either answer must lead somewhere: a yes sets the next state, a no ends the workflow
        // thread, after which _on_finish_main tidies up.
        if (ask(update_question()))
            set_state(STATE::UPDATE_GAME);
        else
            stop_main_thread();
        break;
    case StateQuestion::None:
        break;
    }
}

locale::Message MainWindow::update_question() const
{
    // Without a planned size, the question is asked in its plain form rather than with made-up
    // numbers.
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
    // Only the log line gets the download's details; the text on the screen comes from
    // status_view.
    if (const auto* game = std::get_if<download_manager::DownloadProgress>(&progress_1);
        game && state == STATE::UPDATE_GAME)
        log_text = fmt::format("{}% {}/{} ({}) ~ {} | {}", game->percent, game->downloaded, game->total,
                               game->speed, game->time_left, threads::render(progress_2));
    // The same value goes to the window's bar and to the taskbar button, so the two agree.
    prog_bar->setValue(view.bar);
    if (m_taskbar)
        m_taskbar->progress_shown(state, view.bar);
    if (progress_2)
        prog_bar_updater->setValue(static_cast<int>(*progress_2));
    label_status->setText(to_qstring(view.text));
    // Kept so that change_locale can build the same line again in the new language without waiting
    // for a report.
    m_shown_state = state;
    m_shown_progress = progress_1;
    log()->info("[ui] state [{}] {}", locale::to_str(state), log_text);
}

void MainWindow::_on_finish_main()
{
    log()->info("_on_finish_main");
    // The workflow may end while the maintenance picture is up, and no later state would take it
    // down.
    label_patch->hide();
    central_widget->show();
    stop_threads_and_processes();
}

void MainWindow::_on_finish_game()
{
    log()->info("_on_finish_game");
    // After a game the workflow goes through the server check again instead of returning straight
    // to ready.
    set_state(STATE::CHECK_SERVER_ACCESS);
}

void MainWindow::_on_clicked_play()
{
    log()->info("[user] _on_clicked_play");
    const auto state = get_state();
    // Online, offline_missing() has no value and counts as false, so the game starts. Offline,
    // true refuses and false starts it. The test is repeated here although the button is disabled
    // in the refused case.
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
    // Only a definite true forbids the pause; an unknown status is treated as not complete, and
    // the pause goes through.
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
    if (complete.value_or(false)) {
        // Nothing left to download: the verification tells what the pause left undone.
        log()->warn("Resume is forbidden. download_manager.complete_status: {}", render_flag(complete));
        set_state(STATE::VERIFY_GAME_VERSION);
    } else {
        set_state(STATE::UPDATE_GAME);
    }
}

void MainWindow::_on_clicked_settings()
{
    log()->info("[user] _on_clicked_settings");
    // The window was built hidden in the constructor, so showing it is all that is needed.
    if (settings_win)
        settings_win->show();
}

} // namespace tw::gui
