// SettingWindow's handlers, language and placement; its widgets are built in setting_window_ui.cpp.
#include "gui/settings/setting_window.h"

#include "base/utf8_path.h"
#include "core/common/digests.h"
#include "core/common/file_lists.h"
#include "core/common/folders.h"
#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/locale/catalogue.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "core/startup/update_launcher_utils.h"
#include "core/url_manager/settings_store_access.h"
#include "core/url_manager/url_manager.h"
#include "core/workflow/launcher_services.h"
#include "gui/common/qt_text.h"
#include "gui/common/widgets_log.h"
#include "gui/common/window_placement.h"
#include "gui/dialogs/message_box.h"
#include "gui/settings/rate_box.h"
#include "gui/widgets/image_button.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

#include <stdexcept>

namespace {

using tw::gui::fill_rates;
using tw::gui::to_qstring;
using tw::locale::lc;
using tw::locale::STATE;
namespace STR = tw::locale::STR;

tw::logging::Logger log()
{
    return tw::gui::widgets_log();
}

const char* to_text(bool value)
{
    return value ? "True" : "False";
}

// Gives a value only when the setting holds a string; a number or a flag under the same key reads
// as none.
std::optional<std::string> stored_text(const tw::settings_manager::SettingsManager& settings,
                                       const std::string& key)
{
    const auto value = settings.get(key);
    if (const auto* text = value.get_if<std::string>())
        return *text;
    return std::nullopt;
}

// One Fusion style for the settings window and what it opens, owned by the application.
QStyle* fusion_style()
{
    // QPointer turns null when the application deletes the style, so a later call makes a new one
    // instead of returning a dangling pointer. Should Fusion not be available, the result is null,
    // and setStyle(nullptr) leaves the widget with the application's style.
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create("Fusion");
        if (style)
            style->setParent(QCoreApplication::instance());
    }
    return style;
}

std::string text_of(std::string_view text, std::initializer_list<std::string_view> values)
{
    return tw::locale::fill_placeholders(text, values);
}

} // namespace

SettingsCheckBox::SettingsCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setFixedSize(20, 20);
}

Separator::Separator(QWidget* parent) : QLabel(parent)
{
    setFixedSize(400, 30);
}

// The functions keep references to the settings, the downloads and the updater, so these must
// outlive the window. The state functions, force_close and diag_options are left empty for the
// caller to fill; the window tests each of them before a call.
SettingWindowServices setting_window_services(tw::settings_manager::SettingsManager& settings,
                                              tw::url_manager::UrlManager& urls,
                                              tw::download_manager::DownloadManager& downloads,
                                              tw::game_updater::GameUpdater& updater)
{
    const auto& paths = tw::config::PATH();
    return {
        .settings = settings,
        .urls = urls,
        .get_state = {},
        .set_state = {},
        .force_close = {},
        .game_version = [&downloads] { return downloads.game_version(); },
        .game_version_updated = [&downloads] { return downloads.game_version_updated(); },
        .on_version_change =
            [&downloads](std::function<void()> callback) {
                downloads.set_version_change_callback(std::move(callback));
            },
        .update_running = [&downloads, &updater] { return downloads.is_running() || updater.is_running(); },
        .rate_limits_changed =
            [&settings, &downloads] { downloads.set_rate_limits(tw::threads::stored_rate_limits(settings)); },
        .restart =
            [] {
                // No result from the restart counts as a failure, which _restart_launcher then
                // logs.
                return tw::update_launcher_utils::restart_launcher(
                           {tw::utf8_from_path(tw::config::PATH().LAUNCHER_PATH)})
                    .value_or(false);
            },
        .torrents_dir = paths.TORRENTS_DIR,
        .zip_dir = paths.ZIP_DIR,
        .diag_options = {},
    };
}

SettingWindow::SettingWindow(SettingWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    // A dialog of its parent: the window manager keeps it above the parent and minimises it with it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // This window's own look; message boxes keep the platform's.
    setStyle(fusion_style());
    // The language and the server are settled first because the labels show both. apply_locale has
    // to come after init_ui, since it writes into the widgets created there.
    _apply_settings();
    old_position = QPoint(0, 0);
    init_ui();
    apply_locale();
    if (m_services.on_version_change) {
        // Raised on the workflow thread, where this window may be going away meanwhile: the call goes to
        // the application object, and whether the window still exists is asked on the GUI thread.
        QPointer<SettingWindow> self(this);
        m_services.on_version_change([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    // The pointer is tested on the GUI thread, where the window is also destroyed,
                    // so it cannot vanish between the test and the call.
                    if (self)
                        self->_update_version_labels();
                },
                Qt::QueuedConnection);
        });
    }
}

SettingWindow::~SettingWindow()
{
    // An empty function takes the callback back. An update already queued finds its QPointer null
    // and does nothing.
    if (m_services.on_version_change)
        m_services.on_version_change({});
}

void SettingWindow::_apply_settings()
{
    tw::locale::LocaleManager::init_locale();
    // The run's server is chosen once; a front that built its services already chose it.
    if (m_services.urls.SERVER_URL.empty()) {
        tw::url_manager::SettingsStoreAccess store(m_services.settings);
        const auto server_key = stored_text(m_services.settings, "server_key");
        // The setting holds the digest that _on_clicked_verify_key stored, not the key as typed.
        // Without one, the lookup is made with no key.
        m_services.urls.init_server(m_services.urls.get_server_by_key(server_key), store);
    }
}

// Rewrites the window's texts from the current language, so it can be called again after each
// change. It expects the widgets to exist and the language to be loaded.
void SettingWindow::apply_locale()
{
    // The task list names the window in the player's language.
    setWindowTitle(to_qstring(lc(STR::SETTINGS)));
    label_title->setText(to_qstring(lc(STR::SETTINGS)));
    label_server_title->setText(to_qstring(lc(STR::SELECT_SERVER)));
    label_server->setText(to_qstring(text_of(lc(STR::CURRENT_SERVER), {m_services.urls.SERVER_URL})));
    btn_reset_server->setText(to_qstring(lc(STR::SET_DEFAULT)));
    label_seek_server->setText(to_qstring(lc(STR::ENTER_BY_KEY)));
    ledit_server_key->setPlaceholderText(to_qstring(lc(STR::ENTER_KEY)));
    btn_verify_key->setText(to_qstring(lc(STR::VERIFY_KEY)));
    btn_verify_game->setText(to_qstring(lc(STR::VERIFY_GAME)));
    btn_get_diag->setText(to_qstring(lc(STR::DIAGNOSTIC)));
    btn_clear_downloads->setText(to_qstring(lc(STR::CLEAR_DOWNLOADS)));
    // This text and the version labels contain values, so they are built by helpers that read
    // those values anew.
    _update_downloads_size_text();
    label_to_tray->setText(to_qstring(lc(STR::TO_TRAY)));
    label_new_download_system->setText(to_qstring(lc(STR::USE_NEW_DOWNLOAD_SYSTEM)));
    label_download_limit->setText(to_qstring(lc(STR::DOWNLOAD_LIMIT)));
    label_upload_limit->setText(to_qstring(lc(STR::UPLOAD_LIMIT)));
    // The entries are refilled as a whole. fill_rates keeps the chosen one and blocks the signals,
    // so a change of language does not store a limit.
    fill_rates(combo_download_limit);
    fill_rates(combo_upload_limit);
    _update_version_labels();
}

// show(), hide() and close() all come through here, so the refresh and the placement hold however
// the window is opened.
void SettingWindow::setVisible(bool visible)
{
    if (visible) {
        // Measured at each opening, as downloads may have grown or gone while the window was
        // hidden.
        _update_downloads_size_text();
        // Over the main window and belonging to it, wherever the main window stands.
        if (parentWidget() && !isVisible()) {
            // Done only on the way from hidden to visible: a second show() leaves the window where
            // the player has dragged it.
            tw::gui::belong_to(*this, *parentWidget());
            tw::gui::centre_on(*this, *parentWidget());
        }
    } else if (diag_win) {
        // The diagnostic window was opened from here and is put away together with this one.
        diag_win->hide();
    }
    // Comes last, so the window is in place and its size text is current before it appears.
    QWidget::setVisible(visible);
}

void SettingWindow::closeEvent(QCloseEvent* event)
{
    // Closing means hiding: the widgets keep their contents for the next opening. hide() runs
    // setVisible(false), which puts the diagnostic window away too.
    hide();
    event->accept();
}

void SettingWindow::changeEvent(QEvent* event)
{
    // The main window's language selector may announce the new language this way.
    if (event->type() == QEvent::LanguageChange)
        apply_locale();
    QWidget::changeEvent(event);
}

void SettingWindow::change_locale(int index)
{
    log()->info("[ui] change_locale: {}", index);
    try {
        // An index outside the list throws, and the handler leaves before the language is
        // reloaded, so the shown texts stay as they were.
        m_services.settings.set_locale(index);
    } catch (const std::out_of_range&) {
        log()->error("[ui] Invalid locale index: {}", index);
        return;
    }
    // The new language has to be loaded before apply_locale asks for its texts.
    tw::locale::LocaleManager::init_locale();
    apply_locale();
}

void SettingWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::LeftButton) {
        // Screen coordinates are used because the window moves under the pointer; positions
        // relative to the window would shift with each step of the drag.
        old_position = event->globalPos();
        _move_flag = true;
    }
    QWidget::mousePressEvent(event);
}

void SettingWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (_move_flag) {
        const QPoint delta = event->globalPos() - old_position;
        move(pos() + delta);
        // Keeps each delta to the distance since the last event, not since the press.
        old_position = event->globalPos();
    }
    QWidget::mouseMoveEvent(event);
}

void SettingWindow::mouseReleaseEvent(QMouseEvent* event)
{
    _move_flag = false;
    QWidget::mouseReleaseEvent(event);
}

// force_close runs before the new process is started. Both a missing restart function and a start
// that reports failure end in the log line.
void SettingWindow::_restart_launcher()
{
    if (m_services.force_close)
        m_services.force_close();
    if (!m_services.restart || !m_services.restart())
        log()->error("Failed restart launcher");
}

void SettingWindow::_on_clicked_reset_server()
{
    log()->info("[user] _on_clicked_reset_server");
    // With the key gone, the next start looks the server up without one. It is removed before the
    // question, so a no only puts the change off until the launcher is next started.
    m_services.settings.remove("server_key");
    const auto [title, text] = tw::locale::MSG::default_server();
    if (MessageBox::question(this, to_qstring(title), to_qstring(text)))
        _restart_launcher();
}

// Goes from the typed text to its digest and from there to a server. An empty field and an unknown
// key each end with a warning and leave the settings alone; only a key with a server is stored.
void SettingWindow::_on_clicked_verify_key()
{
    log()->info("[user] _on_clicked_verify_key");
    const std::string key = tw::gui::to_std(ledit_server_key->text());
    if (key.empty()) {
        // The field is empty: the line carries nothing but says that it was checked.
        log()->info("[ui] empty_key: {}", key);
        const auto [title, text] = tw::locale::MSG::empty_key();
        MessageBox::warning(this, to_qstring(title), to_qstring(text));
        return;
    }
    // From here on the digest stands for the key: both the lookup and the settings get it, never
    // the typed text.
    const std::string digest = tw::common::get_hash(key);
    // _apply_settings makes this same lookup with the stored digest at the next start.
    const auto server = m_services.urls.get_server_by_key(digest);
    log()->info("[ui] server_url by key: {}", server ? *server : "None");
    if (!server) {
        log()->info("[ui] invalid_key");
        const auto [title, text] = tw::locale::MSG::invalid_key();
        MessageBox::warning(this, to_qstring(title), to_qstring(text));
        return;
    }
    // The server in use does not change here, as SERVER_URL is left alone. The new one takes
    // effect after a restart, now or later.
    m_services.settings.set("server_key", digest);
    log()->info("[ui] key_accepted");
    const auto [title, text] = tw::locale::MSG::key_accepted(*server);
    if (MessageBox::question(this, to_qstring(title), to_qstring(text)))
        _restart_launcher();
}

void SettingWindow::_on_clicked_verify_game()
{
    log()->info("[user] _on_clicked_verify_game");
    // The request may be refused, for instance while the main window is already in this state; the
    // refusal is only logged.
    _set_main_state(STATE::FORCE_VERIFY_GAME_VERSION);
}

// Lets the workflow go back, never forward: the current state's number must be greater than the
// new one's. If the new state were 5, a current 9 would pass, while 5 or 3 would be refused. The
// order of the values in STATE is therefore part of this rule, and UNDEFINED is refused whatever
// its number.
bool SettingWindow::_set_main_state(STATE new_state)
{
    // Without get_state there is no state to compare, so the request is refused and logged as
    // "None".
    const std::optional<STATE> state = m_services.get_state ? m_services.get_state() : std::nullopt;
    if (state && *state != STATE::UNDEFINED && static_cast<int>(*state) > static_cast<int>(new_state) &&
        m_services.set_state) {
        m_services.set_state(new_state);
        return true;
    }
    log()->error("No access from state={} to state={}",
                 state ? std::to_string(static_cast<int>(*state)) : std::string("None"),
                 static_cast<int>(new_state));
    return false;
}

void SettingWindow::_on_clicked_get_diag()
{
    log()->info("[user] _on_clicked_get_diag");
    // Made at the first press and reused afterwards, so diag_options is asked only when the window
    // is created.
    if (!diag_win)
        diag_win =
            new DiagWindow(this, m_services.diag_options ? m_services.diag_options() : DiagWindowOptions{});
    diag_win->show();
}

// Two sources are asked because neither is enough alone: the worker or the transfer may be
// running, or the workflow may hold the folders while nothing runs, as in a pause.
bool SettingWindow::downloads_in_use() const
{
    if (m_services.update_running && m_services.update_running())
        return true;
    // A paused download keeps its archives and the torrent session's files for the resume.
    const auto state = m_services.get_state ? m_services.get_state() : std::nullopt;
    return state && (*state == STATE::UPDATE_GAME || *state == STATE::UPDATE_GAME_ON_PAUSE);
}

void SettingWindow::_on_clicked_clear_downloads()
{
    log()->info("[user] _on_clicked_clear_downloads: ['{}', '{}']", m_services.torrents_dir.string(),
                m_services.zip_dir.string());
    // Asked before anything is deleted, as removing the folders would take files from under a
    // running or paused update.
    if (downloads_in_use()) {
        log()->warn("[ui] clear_downloads refused: an update uses the download folders");
        MessageBox::warning(this, to_qstring(lc(STR::ERROR_TITLE)),
                            to_qstring(lc(STR::CLEAR_DOWNLOADS_BUSY)));
        return;
    }
    tw::common::remove_directory(m_services.torrents_dir);
    tw::common::remove_directory(m_services.zip_dir);
    // Measures again instead of showing zero, so files that could not be removed still count.
    _update_downloads_size_text();
}

void SettingWindow::_update_downloads_size_text()
{
    const std::uint64_t bytes = tw::common::get_directory_size(m_services.torrents_dir) +
                                tw::common::get_directory_size(m_services.zip_dir);
    // The shift divides by 1,048,576 and rounds down: 5,767,168 bytes, which is 5.5 MB, show as 5,
    // and anything below one MB shows as 0.
    const std::uint64_t size_mb = bytes >> 20;
    log()->info("[ui] _update_downloads_size_text: size_mb={}", size_mb);
    label_downloads->setText(to_qstring(text_of(lc(STR::DOWNLOADS_SIZE), {std::to_string(size_mb)})));
}

void SettingWindow::_update_version_labels()
{
    // A dash takes the place of a version or date that no service supplies. Called from
    // apply_locale and, after a version change, from the GUI thread's queue.
    const std::string version = m_services.game_version ? m_services.game_version() : "-";
    const std::string updated = m_services.game_version_updated ? m_services.game_version_updated() : "-";
    log()->info("[ui] _update_version_labels: version={}, updated={}", version, updated);
    label_game_version->setText(to_qstring(text_of(lc(STR::GAME_VERSION), {version})));
    label_game_version_updated->setText(to_qstring(text_of(lc(STR::GAME_VERSION_UPDATED), {updated})));
}

void SettingWindow::_on_switch_close_action(bool status)
{
    log()->info("[ui] _on_switch_close_action: {}", to_text(status));
    // Only stored; unlike the download system below, this choice asks for no restart.
    m_services.settings.set("to_tray", status);
}

void SettingWindow::_on_new_download_system(bool status)
{
    log()->info("[ui] _on_new_download_system: {}", to_text(status));
    // Stored before the question, so a no keeps the new choice and leaves just the restart to the
    // player.
    m_services.settings.set("use_new_download_system", status);
    const auto [title, text] = tw::locale::MSG::apply_and_restart();
    if (MessageBox::question(this, to_qstring(title), to_qstring(text)))
        _restart_launcher();
}

void SettingWindow::store_rate_index(const char* key, int index)
{
    // Qt reports -1 when a combo box has no current entry; that is no choice and must not replace
    // the stored one.
    if (index < 0)
        return;
    // The position in RATE_LIST is stored, not the rate, so reordering that list would change what
    // a stored setting means. It is written before the notice below, because rate_limits_changed
    // reads the limits back from the settings.
    m_services.settings.set(key, static_cast<std::int64_t>(index));
    // In force at once: a running download slows down or speeds up without a restart.
    if (m_services.rate_limits_changed)
        m_services.rate_limits_changed();
}

// Differs from the upload handler only in the key; both share the check and the notice in
// store_rate_index.
void SettingWindow::_on_changed_download_limit(int index)
{
    log()->info("[ui] _on_changed_download_limit: {}", index);
    store_rate_index("download_rate_index", index);
}

void SettingWindow::_on_changed_upload_limit(int index)
{
    log()->info("[ui] _on_changed_upload_limit: {}", index);
    store_rate_index("upload_rate_index", index);
}

void SettingWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // A plain QWidget does not close on Escape as a QDialog does. close() leads to closeEvent,
        // so the window is hidden, and returning here keeps the key from going on to the parent.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
