// The launcher's icon in the system tray with its two-entry menu.
#pragma once

#include "core/locale/locale_manager.h"

#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;

class TWTrayIcon : public QSystemTrayIcon, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    // `parent` is the main window: "Exit" closes it (its close rules then decide), and it connects
    // show_hide_requested to its show-or-hide operation.
    explicit TWTrayIcon(QWidget* parent = nullptr);
    ~TWTrayIcon() override;
    void apply_locale() override;

    QMenu* menu() const { return m_menu.get(); }
    QAction* show_hide_action = nullptr;
    QAction* exit_action = nullptr;

signals:
    void show_hide_requested();

private:
    void on_activated(QSystemTrayIcon::ActivationReason reason);

    // The tray icon does not own its menu.
    std::unique_ptr<QMenu> m_menu;
};
