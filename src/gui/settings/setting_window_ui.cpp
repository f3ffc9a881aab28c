// SettingWindow's widgets: built once, in a form of labelled rows under the title.
#include "gui/settings/setting_window.h"

#include "core/config/config.h"
#include "core/settings/settings_manager.h"
#include "gui/common/qt_text.h"
#include "gui/common/widgets_log.h"
#include "gui/settings/rate_box.h"
#include "gui/widgets/image_button.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>

#include <cstdint>
#include <string>

namespace {

using tw::gui::make_rate_box;
using tw::gui::to_qstring;

tw::logging::Logger log()
{
    return tw::gui::widgets_log();
}

// The local copy keeps the value alive while the pointer from get_if is read. A value of any type
// but bool gives a null pointer and so reads as false.
bool stored_flag(const tw::settings_manager::SettingsManager& settings, const std::string& key)
{
    const auto value = settings.get(key);
    const bool* flag = value.get_if<bool>();
    return flag && *flag;
}

// Only a value held as std::int64_t counts; any other type falls back to index 0.
std::int64_t stored_index(const tw::settings_manager::SettingsManager& settings, const std::string& key)
{
    const auto value = settings.get(key);
    const auto* index = value.get_if<std::int64_t>();
    return index ? *index : 0;
}

} // namespace

// Must run once per window: each call makes new widgets and connections, and Qt refuses a second
// layout on a widget that has one. Each control is created, given its state and connected first;
// the form at the end fixes the order of the rows. No texts are set here.
void SettingWindow::init_ui()
{
    log()->info("[ui] SettingWindow init_ui");
    setFixedSize(550, 520);

    label_title = new SettingsLabel(this);
    label_title->setObjectName("title");
    // The title bar is placed by hand, outside the form, so its numbers depend on the window width
    // of 550. The close button ends at 520 + 24 = 544, 6 pixels from the right edge.
    label_title->setGeometry(0, 0, 550, 30);
    // The main window's drawn close icon rather than a letter in the platform's font.
    btn_close = new HeaderButton(to_qstring(tw::config::PATH().CLOSE_ICON_PATH), this);
    btn_close->setGeometry(520, 0, 24, 24);
    // Going through QWidget::close makes the button pass through closeEvent like other close
    // requests.
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    label_server_title = new SettingsLabel();
    label_server = new SettingsLabel();
    btn_reset_server = new SettingsButton();
    connect(btn_reset_server, &QPushButton::clicked, this, &SettingWindow::_on_clicked_reset_server);

    label_seek_server = new SettingsLabel();
    ledit_server_key = new QLineEdit();
    // Masks the key on screen only; text() still returns the characters typed.
    ledit_server_key->setEchoMode(QLineEdit::Password);
    ledit_server_key->setFixedHeight(25);
    btn_verify_key = new SettingsButton();
    connect(btn_verify_key, &QPushButton::clicked, this, &SettingWindow::_on_clicked_verify_key);
    // The row and its widgets have no parent yet; they get one when the form takes the row in.
    auto* key_row = new QHBoxLayout();
    key_row->addWidget(label_seek_server);
    key_row->addWidget(ledit_server_key);
    key_row->addWidget(btn_verify_key);

    btn_verify_game = new SettingsButton();
    connect(btn_verify_game, &QPushButton::clicked, this, &SettingWindow::_on_clicked_verify_game);

    label_downloads = new SettingsLabel();
    btn_clear_downloads = new SettingsButton();
    connect(btn_clear_downloads, &QPushButton::clicked, this, &SettingWindow::_on_clicked_clear_downloads);

    btn_get_diag = new SettingsButton();
    connect(btn_get_diag, &QPushButton::clicked, this, &SettingWindow::_on_clicked_get_diag);

    // The boxes take their stored state before they are connected, so building saves nothing.
    label_to_tray = new SettingsLabel();
    cbox_to_tray = new SettingsCheckBox();
    cbox_to_tray->setChecked(stored_flag(m_services.settings, "to_tray"));
    // Unlike clicked, toggled is also emitted when code changes the box, so a later setChecked
    // that alters the state runs the slot too.
    connect(cbox_to_tray, &QCheckBox::toggled, this, &SettingWindow::_on_switch_close_action);
    auto* tray_row = new QHBoxLayout();
    tray_row->addWidget(label_to_tray);
    tray_row->addWidget(cbox_to_tray);

    label_new_download_system = new SettingsLabel();
    cbox_new_download_system = new SettingsCheckBox();
    cbox_new_download_system->setChecked(stored_flag(m_services.settings, "use_new_download_system"));
    connect(cbox_new_download_system, &QCheckBox::toggled, this, &SettingWindow::_on_new_download_system);
    auto* system_row = new QHBoxLayout();
    system_row->addWidget(label_new_download_system);
    system_row->addWidget(cbox_new_download_system);

    // Built with the stored choice before being connected, as the boxes above.
    label_download_limit = new SettingsLabel();
    combo_download_limit = make_rate_box(stored_index(m_services.settings, "download_rate_index"));
    // The signal is overloaded in Qt 5, and qOverload picks the form that carries the index. It is
    // also emitted when code changes the selection.
    connect(combo_download_limit, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SettingWindow::_on_changed_download_limit);
    auto* download_limit_row = new QHBoxLayout();
    download_limit_row->addWidget(label_download_limit);
    download_limit_row->addWidget(combo_download_limit);
    label_upload_limit = new SettingsLabel();
    combo_upload_limit = make_rate_box(stored_index(m_services.settings, "upload_rate_index"));
    connect(combo_upload_limit, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SettingWindow::_on_changed_upload_limit);
    auto* upload_limit_row = new QHBoxLayout();
    upload_limit_row->addWidget(label_upload_limit);
    upload_limit_row->addWidget(combo_upload_limit);

    label_game_version = new SettingsLabel();
    label_game_version_updated = new SettingsLabel();

    // Constructed on the window, the form becomes its layout; adding rows makes the window the
    // parent of their widgets, which then live as long as it does.
    auto* layout = new QFormLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 0, 10, 0);
    // Keeps the rows clear of the 30 pixel title, which the form knows nothing about: with no top
    // margin, the first row starts at least 40 pixels down.
    layout->addItem(new QSpacerItem(0, 40));
    layout->addRow(label_server_title);
    layout->addRow(label_server);
    layout->addRow(btn_reset_server);
    layout->addRow(key_row);
    layout->addRow(btn_verify_game);
    // A widget can hold only one place in a layout, so each dividing line is a new Separator.
    layout->addRow(new Separator());
    layout->addRow(label_downloads);
    layout->addRow(btn_clear_downloads);
    layout->addRow(new Separator());
    layout->addRow(btn_get_diag);
    layout->addRow(tray_row);
    layout->addRow(system_row);
    layout->addRow(download_limit_row);
    layout->addRow(upload_limit_row);
    layout->addRow(new Separator());
    layout->addRow(label_game_version);
    layout->addRow(label_game_version_updated);
    // Both were created before the form's widgets and would lie beneath them where they overlap.
    // The button is raised last because the title spans the full width and would otherwise cover
    // it and take its clicks.
    label_title->raise();
    btn_close->raise();
}
