// MainWindow's widgets: built once and placed, and the window dragged by its background.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_detail.h"

#include "core/config/config.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "core/workflow/launcher_services.h"
#include "gui/common/open_link.h"
#include "gui/common/qt_text.h"
#include "gui/common/window_placement.h"
#include "gui/look/picture.h"
#include "gui/main_window/ready_notice.h"
#include "gui/main_window/taskbar_status.h"
#include "gui/main_window/tray_icon.h"
#include "gui/main_window/window_lifecycle.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"
#include "platform/taskbar_progress.h"

#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QSystemTrayIcon>

namespace tw::gui {

using namespace main_window_detail;

// Fails when the background picture cannot be set; init_ui passes that false on to its caller.
bool MainWindow::init_background()
{
    if (!set_window_background(*this, to_qstring(config::PATH().BACKGROUND_IMAGE_PATH))) {
        log()->critical("[ui] Failed init_background of main_win: {}",
                        config::PATH().BACKGROUND_IMAGE_PATH.string());
        return false;
    }
    return true;
}

// Returns false only when the background fails, before any widget is built; a desktop without a
// tray is merely logged. The order of the steps counts: the tray icon exists before the notice
// that holds a reference to it, the stored language is chosen before its signal is connected, and
// the window is shown before its handle is taken. m_lifecycle must already exist, as the last step
// uses it.
bool MainWindow::init_ui()
{
    log()->info("[ui] MainWindow init_ui");
    if (!init_background())
        return false;
    const auto& path = config::PATH();

    // No layout is used: the widgets below are placed by fixed pixel positions, so a change of the
    // window's size needs new numbers here.
    central_widget = new QWidget(this);
    setCentralWidget(central_widget);

    // tray_icon and m_ready_notice are assigned in this branch alone, so code that uses them has
    // to allow for a desktop without a tray.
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

    // The three header buttons are children of the window itself and stand 40 pixels apart (785,
    // 825, 865).
    btn_settings = new HeaderButton(to_qstring(path.SETTINGS_ICON_PATH), this);
    btn_settings->move(785, 30);
    connect(btn_settings, &QPushButton::clicked, this, &MainWindow::_on_clicked_settings);
    btn_minimize = new HeaderButton(to_qstring(path.MINIMIZE_ICON_PATH), this);
    btn_minimize->move(825, 30);
    connect(btn_minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    btn_close = new HeaderButton(to_qstring(path.CLOSE_ICON_PATH), this);
    btn_close->move(865, 30);
    connect(btn_close, &QPushButton::clicked, this, &MainWindow::close_action);

    // Play, Pause and Resume share one place, (720, 550). Pause and Resume start hidden, so Play
    // is the one seen until a state asks for another.
    btn_play = new PlayButton(std::string(config::PLAY_ICON_NAME), central_widget);
    btn_play->move(720, 550);
    btn_play->setEnabled(false);
    // Enter plays when Play may be pressed, as a click would.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt tells the main Return key from the keypad's Enter, so each gets a shortcut of its
        // own.
        auto* play_key = new QShortcut(QKeySequence(key), this);
        connect(play_key, &QShortcut::activated, this, [this] {
            // click() ignores a disabled button by itself but not a hidden one, so without the
            // visibility test Enter would play while Play is out of sight.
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

    // Both bars stay hidden until a state needs them. The status label is created after prog_bar
    // and lies almost on the same spot, so as the later sibling it is drawn over the bar.
    prog_bar = new ProgressBar(central_widget);
    prog_bar->move(50, 550);
    prog_bar->hide();
    prog_bar_updater = new ProgressBarUpdater(central_widget);
    prog_bar_updater->move(50, 575);
    prog_bar_updater->hide();
    label_status = new LabelStatus(central_widget);
    label_status->move(55, 550);
    // Rich text lets a status carry a link, which linkActivated below hands to open_link. It also
    // means that "<" and "&" in a status are read as markup.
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
    // In Qt 5 currentIndexChanged also has a QString overload; qOverload picks the one that
    // carries the index.
    connect(locale_combo_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::change_locale);

    news_widget = new NewsWidget(central_widget);
    news_widget->move(50, 200);

    // A child of the window made after central_widget, so it is stacked above the content wherever
    // the two overlap.
    label_patch = new PatchImage(this);

    // Placed before show(), so the window does not appear elsewhere first and then jump.
    move_on_center();
    show();
    // The native window exists once shown: its handle names the taskbar button.
    m_taskbar = new TaskbarStatus(
        platform::make_taskbar_progress(static_cast<platform::WindowHandle>(winId())), this);
    // Comes last, so a request to end meets a window that is completely built.
    m_lifecycle->watch_termination_requests();
    return true;
}

void MainWindow::move_on_center()
{
    centre_on_screen(*this);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // The comparison is exact: a left press while another button is held does not start a drag.
    if (event->buttons() == Qt::LeftButton) {
        _move_flag = true;
        old_position = event->globalPos();
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (_move_flag) {
        // For example, a press at (400, 300) followed by a move to (410, 305) gives a delta of
        // (10, 5), and a window at (100, 100) goes to (110, 105).
        const QPoint delta = event->globalPos() - old_position;
        move(pos() + delta);
        // The start point moves along with the pointer. If it stayed at the press, each event
        // would add the whole distance again: moves to 10 and then 12 pixels would shift the
        // window by 22 instead of 12.
        old_position = event->globalPos();
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of any button ends the drag, even if the left one is still down.
    _move_flag = false;
    QMainWindow::mouseReleaseEvent(event);
}

} // namespace tw::gui
