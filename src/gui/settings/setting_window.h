// SettingWindow: the launcher's second window — the server choice by access key, the forced
// verification, the download folders, the diagnostics, the tray and download-system switches and the
// installed game version.
#pragma once

#include "core/locale/states.h"
#include "gui/diagnostics/diag_window.h"
#include "gui/widgets/settings_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;

namespace tw::settings_manager {
class SettingsManager;
}
namespace tw::url_manager {
class UrlManager;
}
namespace tw::download_manager {
class DownloadManager;
}
namespace tw::game_updater {
class GameUpdater;
}

class SettingsButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

class SettingsCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit SettingsCheckBox(QWidget* parent = nullptr);
};

// A line drawn by the style sheet at its top.
class Separator : public QLabel
{
    Q_OBJECT
public:
    explicit Separator(QWidget* parent = nullptr);
};

// What the settings window works with. The main window fills get_state, set_state and force_close;
// setting_window_services() fills the rest from the launcher's services.
struct SettingWindowServices
{
    tw::settings_manager::SettingsManager& settings;
    tw::url_manager::UrlManager& urls;
    // The main window's workflow: the state it last acted on, a state request, the close that asks
    // nothing and stops everything.
    std::function<std::optional<tw::locale::STATE>()> get_state;
    std::function<void(tw::locale::STATE)> set_state;
    std::function<void()> force_close;
    // The installed game version and its update time ("-" until known), and where to register the
    // notification of their change (raised on any thread).
    std::function<std::string()> game_version;
    std::function<std::string()> game_version_updated;
    std::function<void(std::function<void()>)> on_version_change;
    // Whether the download or the update worker runs: the download folders are then in use.
    std::function<bool()> update_running;
    // Puts the stored transfer limits in force at once; empty: nothing applies them.
    std::function<void()> rate_limits_changed;
    // Starts the launcher again with "--restarted"; false when it could not be started.
    std::function<bool()> restart;
    std::filesystem::path torrents_dir;
    std::filesystem::path zip_dir;
    // The diagnostics window's collection and result display; empty: the product's.
    std::function<DiagWindowOptions()> diag_options;
};

// The services of the launcher: its version source, its download folders, its restart.
SettingWindowServices setting_window_services(tw::settings_manager::SettingsManager& settings,
                                              tw::url_manager::UrlManager& urls,
                                              tw::download_manager::DownloadManager& downloads,
                                              tw::game_updater::GameUpdater& updater);

class SettingWindow : public QWidget
{
    Q_OBJECT
public:
    // Applies the stored language and, unless the run's server is chosen already, chooses it from the
    // stored access key. Built hidden.
    SettingWindow(SettingWindowServices services, QWidget* parent);
    ~SettingWindow() override;

    void init_ui();
    void apply_locale();
    // Showing recomputes the downloads size; hiding hides the diagnostics window too.
    void setVisible(bool visible) override;

    SettingsLabel* label_title = nullptr;
    QPushButton* btn_close = nullptr;
    SettingsLabel* label_server_title = nullptr;
    SettingsLabel* label_server = nullptr;
    SettingsButton* btn_reset_server = nullptr;
    SettingsLabel* label_seek_server = nullptr;
    QLineEdit* ledit_server_key = nullptr;
    SettingsButton* btn_verify_key = nullptr;
    SettingsButton* btn_verify_game = nullptr;
    SettingsLabel* label_downloads = nullptr;
    SettingsButton* btn_clear_downloads = nullptr;
    SettingsButton* btn_get_diag = nullptr;
    SettingsLabel* label_to_tray = nullptr;
    SettingsCheckBox* cbox_to_tray = nullptr;
    SettingsLabel* label_new_download_system = nullptr;
    SettingsCheckBox* cbox_new_download_system = nullptr;
    SettingsLabel* label_download_limit = nullptr;
    QComboBox* combo_download_limit = nullptr;
    SettingsLabel* label_upload_limit = nullptr;
    QComboBox* combo_upload_limit = nullptr;
    SettingsLabel* label_game_version = nullptr;
    SettingsLabel* label_game_version_updated = nullptr;
    DiagWindow* diag_win = nullptr;

public slots:
    // The main window's language selector: stores the language and re-applies it everywhere.
    void change_locale(int index);
    void _on_clicked_reset_server();
    void _on_clicked_verify_key();
    void _on_clicked_verify_game();
    void _on_clicked_get_diag();
    void _on_clicked_clear_downloads();
    void _on_switch_close_action(bool status);
    void _on_new_download_system(bool status);
    void _on_changed_download_limit(int index);
    void _on_changed_upload_limit(int index);
    void _update_version_labels();
    void _update_downloads_size_text();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window as its "X" does.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _apply_settings();
    bool _set_main_state(tw::locale::STATE new_state);
    void _restart_launcher();
    bool downloads_in_use() const;
    void store_rate_index(const char* key, int index);

    SettingWindowServices m_services;
    QPoint old_position;
    bool _move_flag = false;
};
