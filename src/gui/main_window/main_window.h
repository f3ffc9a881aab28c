// MainWindow: the launcher's one window. Shows what the workflow reports, asks the questions the
// workflow waits for, starts the game, and decides what closing means (tray, or quit after stopping
// everything).
#pragma once

#include "core/locale/catalogue.h"
#include "core/locale/states.h"
#include "core/workflow/workflow_progress.h"

#include <QAbstractNativeEventFilter>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>

#include <chrono>
#include <optional>

class DownloadButton;
class HeaderButton;
class HeaderWidget;
class LabelStatus;
class LocaleComboBox;
class NewsWidget;
class PatchImage;
class PlayButton;
class ProgressBar;
class ProgressBarUpdater;
class QLabel;
class QuestionMessageBox;
class TWTrayIcon;

namespace tw::threads {
class GameThread;
class LauncherServices;
class MainThread;
} // namespace tw::threads

namespace tw::gui {

class ReadyNotice;
class TaskbarStatus;
class WindowLifecycle;
struct StateView;

using locale::STATE;

class MainWindow final : public QMainWindow, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Applies the stored language and takes the services, whose construction loaded the settings and
    // chose the update server.
    explicit MainWindow(threads::LauncherServices& services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Builds the window and shows it; false when the background picture is missing or empty.
    bool init_ui();
    // Starts the workflow thread and creates the game thread.
    void init_threads();

    void set_state(std::optional<STATE> state);
    std::optional<STATE> get_state() const;
    void stop_main_thread();
    void stop_threads_and_processes();
    void force_stop();
    void force_close();
    void to_can_play();
    void run_game();
    void load_news();
    // The language of index `index` of LOCALE_LIST, stored and applied to every widget at once.
    void change_locale(int index);

    // Hides to the tray, or minimises without one; the settings window goes with it.
    void hide();
    void on_show_hide();
    void move_on_center();
    void close_action();

    // The settings window, when the build has one: the settings button shows it and hiding hides it.
    void set_settings_window(QWidget* window) { settings_win = window; }

    threads::MainThread* main_thread = nullptr;
    threads::GameThread* game_thread = nullptr;
    TWTrayIcon* tray_icon = nullptr;
    QWidget* settings_win = nullptr;
    QWidget* central_widget = nullptr;
    HeaderButton* btn_settings = nullptr;
    HeaderButton* btn_minimize = nullptr;
    HeaderButton* btn_close = nullptr;
    PlayButton* btn_play = nullptr;
    DownloadButton* btn_pause_download_game = nullptr;
    DownloadButton* btn_resume_download_game = nullptr;
    ProgressBar* prog_bar = nullptr;
    ProgressBarUpdater* prog_bar_updater = nullptr;
    LabelStatus* label_status = nullptr;
    QLabel* label_version = nullptr;
    HeaderWidget* header_widget = nullptr;
    LocaleComboBox* locale_combo_box = nullptr;
    NewsWidget* news_widget = nullptr;
    PatchImage* label_patch = nullptr;

    bool loaded_news() const { return _loaded_news; }

    // After the application's loop: ends what still runs (the workflow, a diagnostics collection) and
    // waits for it until `deadline`. True when nothing is left running, so the window and the services
    // can be destroyed; false when something must be left to the process's end.
    bool finish(std::chrono::steady_clock::time_point deadline);
    // The end of the time a close allows for stopping everything; no value before a close.
    std::optional<std::chrono::steady_clock::time_point> shutdown_deadline() const;

public slots:
    void _on_change_main_state(tw::locale::STATE state, QString exc_filename);
    void _show_main_state(tw::locale::STATE state, tw::threads::MainProgress progress_1,
                          tw::threads::WorkerProgress progress_2);
    void _on_finish_main();
    void _on_finish_game();
    void _on_clicked_play();
    void _on_clicked_pause_download_game();
    void _on_clicked_resume_download_game();
    void _on_clicked_settings();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The update question with what the planned update downloads and needs on the disk.
    locale::Message update_question() const;
    bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;
    bool init_background();
    void accept_close(QCloseEvent* event, std::optional<STATE> state);
    // Shown normally, active and centred: the answer to a second start while hidden in the tray.
    void restore_from_tray();
    // What a state shows: bars, buttons, the content or the maintenance picture.
    void apply_view(const StateView& view);
    // The stored access key against the chosen server: on, or the key forgotten and the workflow stopped.
    void check_server_key();
    // Asks the state's question, if it has one, and acts on the answer.
    void answer(const StateView& view);

    threads::LauncherServices& m_services;
    bool _loaded_news = false;
    bool _force_close = false;
    bool _move_flag = false;
    QPoint old_position;
    // The close's budget, the session's request to end, the way back from the tray.
    WindowLifecycle* m_lifecycle = nullptr;
    // The open "cancel the update?" question, closed as no when the update ends meanwhile.
    QPointer<QuestionMessageBox> m_cancel_question;
    // The player chose to go on without the server in this run.
    bool m_offline = false;
    // On that road, in CAN_PLAY: whether a recorded pack is missing (Play then stays disabled).
    std::optional<bool> m_offline_missing;
    // The player's check of the game files: under way, and passed (shown while ready).
    bool m_forced_check_running = false;
    bool m_forced_check_passed = false;
    std::optional<bool> offline_missing() const { return m_offline ? m_offline_missing : std::nullopt; }
    // The taskbar button's progress (from the window's start to its close), and the tray's word that
    // the game is ready (with a tray only).
    TaskbarStatus* m_taskbar = nullptr;
    ReadyNotice* m_ready_notice = nullptr;
    // What the status line shows, to redraw it in another language.
    std::optional<STATE> m_shown_state;
    threads::MainProgress m_shown_progress;
};

} // namespace tw::gui
