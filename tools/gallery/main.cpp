// tarnwick-gallery OUT_DIR: photographs every widget of the launcher, each state of the stateful ones, in
// Russian, English and Chinese, as PNG files under OUT_DIR/<language>/. Run on the offscreen platform, or
// with QT_SCALE_FACTOR on a display large enough for the scaled window (scripts/gallery.sh).
#include "stage.h"

#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/settings_store_access.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/diagnostics/diag_window.h"
#include "gui/dialogs/dialog_look.h"
#include "gui/dialogs/message_box.h"
#include "gui/look/look.h"
#include "gui/main_window/tray_icon.h"
#include "gui/settings/setting_window.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/image_label.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Ticks only when told: the gallery photographs each second of a count-down without waiting for it.
class HandTicker final : public Ticker
{
public:
    void start(std::chrono::milliseconds) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    // Ticks at once, inside the call, and does not look at m_active.
    void fire() { emit tick(); }

private:
    bool m_active = false;
};

// Saves the pictures of one language folder. A picture that cannot be written is reported and the
// run goes on with the next.
class Camera
{
public:
    explicit Camera(QDir dir) : m_dir(std::move(dir)) { m_dir.mkpath("."); }

    void shoot(const QImage& image, const QString& name)
    {
        const QString file = m_dir.filePath(name + ".png");
        if (!image.save(file))
            std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(file));
        ++count;
    }
    // Pending events are handled first, so that layout and repaint requests from the latest change
    // are in the picture. A null area becomes a size of -1 by -1, which grab takes as the whole
    // widget; otherwise the area is in the widget's own coordinates.
    void shoot(QWidget* widget, const QString& name, QRect area = {})
    {
        QApplication::processEvents();
        shoot(widget->grab(area.isNull() ? QRect(QPoint(0, 0), QSize(-1, -1)) : area).toImage(), name);
    }
    int count = 0;

private:
    QDir m_dir;
};

// sendEvent delivers at once, so the widget has handled the event when this returns, and the event
// may live on the stack.
void send(QWidget* widget, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(widget, &event);
}

// geometry() is in the parent's coordinates, while shoot crops in those of the photographed
// widget, so both need the same origin. A widget at (100, 50) of 80 by 30 with margin 6 gives (94,
// 44) and 92 by 42.
QRect around(QWidget* widget, int margin)
{
    return widget->geometry().adjusted(-margin, -margin, margin, margin);
}

// Parsed before main runs, so malformed JSON here would end the program at its start. The tags and
// the ampersand in the second title show whether the list prints them literally.
const nlohmann::json SAMPLE_NEWS = nlohmann::json::parse(R"([
    {"title": "Autumn update: the northern tarns open", "url": "https://example.org/news/1", "date": "12.10.2024"},
    {"title": "<b>Server notes</b> & <i>markup</i> stay as text", "url": "https://example.org/news/2",
     "date": "05.10.2024"},
    {"title": "Community contest winners", "url": "https://example.org/news/3", "date": "28.09.2024"}
])");

// Runs once per language on the same stage, so a state changed for a picture has to be put back: a
// hover gets its Leave, hidden content is shown again, the sample news returns. A step left out
// would show up in later pictures and in the next language.
void photograph(Stage& stage, TWTrayIcon& tray, Camera& camera)
{
    using tw::gui::to_qstring;
    stage.prog_bar->setValue(42);
    stage.prog_bar_updater->setValue(67);
    stage.label_status->setText(to_qstring(tw::locale::get_text(tw::locale::STATE::VERIFY_GAME_VERSION)));
    stage.play->setEnabled(true);
    camera.shoot(&stage, "window");

    // Picture buttons, tile by tile.
    const QRect play_area = around(stage.play, 6);
    camera.shoot(&stage, "play_1_normal", play_area);
    send(stage.play, QEvent::Enter);
    camera.shoot(&stage, "play_2_hover", play_area);
    // Disabled while still hovered, since Leave is sent after the picture; the two states are
    // photographed together.
    stage.play->setEnabled(false);
    camera.shoot(&stage, "play_3_disabled_hover", play_area);
    send(stage.play, QEvent::Leave);
    stage.play->setEnabled(true);
    // Both buttons are taken with the play button's crop, and the first is hidden again before the
    // second is shown.
    for (DownloadButton* button : {stage.pause, stage.resume}) {
        const QString name = button == stage.pause ? "pause" : "resume";
        button->show();
        camera.shoot(&stage, name + "_1_normal", play_area);
        send(button, QEvent::Enter);
        camera.shoot(&stage, name + "_2_hover", play_area);
        send(button, QEvent::Leave);
        button->hide();
    }
    // This area and the other literal ones below are in stage pixels and must follow when the
    // layout moves.
    const QRect header_area(775, 22, 125, 40);
    camera.shoot(&stage, "header_buttons_1_normal", header_area);
    // Three buttons are lit at once, which a real mouse could not do, so that one picture covers
    // them.
    for (HeaderButton* button : {stage.settings, stage.minimize, stage.close})
        send(button, QEvent::Enter);
    camera.shoot(&stage, "header_buttons_2_hover", header_area);
    for (HeaderButton* button : {stage.settings, stage.minimize, stage.close})
        send(button, QEvent::Leave);

    // Header links and the language selector.
    const QRect links_area(440, 92, 460, 44);
    camera.shoot(&stage, "header_links", links_area);
    send(stage.header->account, QEvent::Enter);
    camera.shoot(&stage, "header_links_account_hover", links_area);
    send(stage.header->account, QEvent::Leave);
    const QRect flag_area = around(stage.locales, 8);
    camera.shoot(&stage, "flags_1_dimmed", flag_area);
    send(stage.locales, QEvent::Enter);
    camera.shoot(&stage, "flags_2_lit_under_mouse", flag_area);
    stage.locales->showPopup();
    QAbstractItemView* view = stage.locales->view();
    // Row 2 is the third language. The popup is a window of its own, so the picture is taken of
    // the view's window and not of the stage.
    view->setCurrentIndex(stage.locales->model()->index(2, 0));
    camera.shoot(view->window(), "flags_3_popup_third_highlighted");
    stage.locales->hidePopup();
    send(stage.locales, QEvent::Leave);

    // News: headlines, a lit community icon.
    camera.shoot(&stage, "news", QRect(40, 190, 540, 300));
    send(stage.news->footer_icons[2], QEvent::Enter);
    camera.shoot(&stage, "news_footer_hover_third", QRect(40, 420, 300, 60));
    send(stage.news->footer_icons[2], QEvent::Leave);

    // The news panel when the server sent nothing to show.
    stage.news->init_news_list(nlohmann::json::array());
    camera.shoot(&stage, "news_none", QRect(40, 190, 540, 300));
    stage.news->init_news_list(SAMPLE_NEWS);

    // Status texts: an error with the support link, the result of the player's check of the files.
    const QRect status_area(40, 540, 700, 40);
    stage.label_status->setText(to_qstring(tw::locale::get_text(tw::locale::STATE::CRITICAL_ERROR)));
    camera.shoot(&stage, "status_error_link", status_area);
    stage.label_status->setText(to_qstring(tw::locale::lc(tw::locale::STR::VERIFY_GAME_DONE)));
    camera.shoot(&stage, "status_verified", status_area);
    stage.label_status->setText(to_qstring(tw::locale::get_text(tw::locale::STATE::VERIFY_GAME_VERSION)));

    // Maintenance picture instead of the content.
    stage.content->hide();
    stage.patch->show();
    camera.shoot(&stage, "maintenance");
    stage.patch->hide();
    stage.content->show();

    // The update question counting down, and the one-button boxes.
    const auto [title, text] = tw::locale::MSG::not_last_game_version();
    auto ticker = std::make_unique<HandTicker>();
    // The box takes over the ticker, so this plain pointer is kept to drive it, and it is valid
    // only while the box keeps the ticker alive.
    HandTicker* hand = ticker.get();
    QuestionMessageBox question(to_qstring(title), to_qstring(text), &stage,
                                tw::config::CONST::MESSAGEBOX_TIMEOUT, std::move(ticker));
    question.show();
    // The picture comes before the tick, so the first shows the full time. A timeout of 3 would
    // give pictures 3, 2 and 1, with the last tick after picture 1.
    for (int second = tw::config::CONST::MESSAGEBOX_TIMEOUT; second >= 1; --second) {
        camera.shoot(&question, QString("question_countdown_%1").arg(second));
        hand->fire();
    }
    const auto [warning_title, warning_text] = tw::locale::MSG::invalid_key();
    QMessageBox warning(QMessageBox::Warning, to_qstring(warning_title), to_qstring(warning_text),
                        QMessageBox::Ok, &stage);
    tw::gui::dress_dialog(warning);
    // The launcher's one-button boxes name their button in the player's language.
    warning.button(QMessageBox::Ok)->setText(to_qstring(tw::locale::lc(tw::locale::STR::OK)));
    warning.show();
    camera.shoot(&warning, "warning");
    warning.hide();
    const auto [critical_title, critical_text] =
        tw::locale::MSG::permission_denied("C:/Games/Tarnwick/packs/world.tw");
    QMessageBox critical(QMessageBox::Critical, to_qstring(critical_title), to_qstring(critical_text),
                         QMessageBox::Ok, &stage);
    tw::gui::dress_dialog(critical);
    critical.button(QMessageBox::Ok)->setText(to_qstring(tw::locale::lc(tw::locale::STR::OK)));
    critical.show();
    camera.shoot(&critical, "critical");
    critical.hide();

    // The tray icon and its menu.
    camera.shoot(tray.icon().pixmap(64, 64).toImage(), "tray_icon");
    // The menu is photographed without being popped up, so it has to be given its proper size
    // first.
    tray.menu()->adjustSize();
    camera.shoot(tray.menu(), "tray_menu");
}

} // namespace

int main(int argc, char** argv)
{
    // Qt takes up its scaling settings when the application object is built, so this has to come
    // before it.
    tw::gui::enable_display_scaling();
    QApplication app(argc, argv);
    // Checked after QApplication has taken its own options out of argc, so an added "-platform
    // offscreen" does not count as an argument here.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-gallery OUT_DIR\n");
        return 2;
    }
    // Settings and the window's torrent and zip folders lie in here, apart from a player's real
    // ones, and the folder is removed when main ends.
    QTemporaryDir scratch;
    tw::settings_manager::SettingsManager settings(scratch.filePath("settings.ini").toStdString());
    settings.load();
    tw::url_manager::UrlManager urls(tw::config::build_settings());
    tw::gui::install_look(app);
    tw::locale::LocaleManager::init_locale();

    Stage stage;
    stage.show();
    stage.news->init_news_list(SAMPLE_NEWS);
    TWTrayIcon tray(&stage);

    // The settings window over the demo's first server (no probe), with a known game version.
    tw::url_manager::SettingsStoreAccess store(settings);
    urls.init_server(urls.DEFAULT_SERVER_URL, store);
    SettingWindowServices services{.settings = settings, .urls = urls};
    // Fixed answers keep the version texts the same from run to run, with no game installed.
    services.game_version = [] { return std::string("1234"); };
    services.game_version_updated = [] { return std::string("2026-12-01 10:00:00"); };
    services.torrents_dir = scratch.filePath("temp/torrents").toStdString();
    services.zip_dir = scratch.filePath("temp/zip").toStdString();
    SettingWindow settings_window(std::move(services), &stage);

    const QDir out(QString::fromLocal8Bit(argv[1]));
    int total = 0;
    for (std::size_t index = 0; index < tw::config::LOCALE_LIST.size(); ++index) {
        // The language is stored first and the texts are loaded after it, before the widgets are
        // photographed. The selector's rows must be in the order of LOCALE_LIST, as the same index
        // serves both.
        settings.set_locale(static_cast<int>(index));
        tw::locale::LocaleManager::init_locale();
        // As the main window does: the selector shows the stored language.
        stage.locales->setCurrentIndex(static_cast<int>(index));
        Camera camera(QDir(out.filePath(tw::gui::to_qstring(tw::config::LOCALE_LIST[index].code))));
        photograph(stage, tray, camera);
        // The settings window is built once, before the loop, so its texts have to be renewed for
        // each language.
        settings_window.apply_locale();
        settings_window.show();
        camera.shoot(&settings_window, "settings_window");
        // Has to come before diag_win is used below; the bar is then set to a fixed 50 for the
        // picture.
        settings_window._on_clicked_get_diag();
        settings_window.diag_win->prog_bar->setValue(50);
        camera.shoot(settings_window.diag_win, "diag_window");
        settings_window.hide();
        total += camera.count;
    }
    std::printf("gallery: %d pictures under %s\n", total, qPrintable(out.absolutePath()));
    return 0;
}
