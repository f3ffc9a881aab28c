/*
 * Puts an icon with a two-entry menu in the system tray and turns a double-click or the first
 * entry into show_hide_requested. The second entry closes the parent window through its normal
 * close(). The entries get their texts from apply_locale alone, which the constructor calls once
 * they exist and which can be called again after a change of language.
 */
#include "gui/main_window/tray_icon.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"

#include <QIcon>
#include <QMenu>

TWTrayIcon::TWTrayIcon(QWidget* parent) : QSystemTrayIcon(parent), m_menu(std::make_unique<QMenu>())
{
    using tw::gui::to_qstring;
    setIcon(QIcon(to_qstring(tw::config::PATH().ICON_PATH)));
    setToolTip(to_qstring(tw::config::LAUNCHER_NAME));

    m_menu->setTitle("SystemTray");
    // Created without text; apply_locale writes it.
    show_hide_action = m_menu->addAction(QString());
    m_menu->addSeparator();
    exit_action = m_menu->addAction(QString());
    connect(show_hide_action, &QAction::triggered, this, &TWTrayIcon::show_hide_requested);
    // Without a parent there is nothing to close, and the exit entry does nothing.
    if (parent)
        connect(exit_action, &QAction::triggered, parent, &QWidget::close);
    setContextMenu(m_menu.get());

    apply_locale();
    connect(this, &QSystemTrayIcon::activated, this, &TWTrayIcon::on_activated);
    show();
}

// Defined here because the header only declares QMenu, and unique_ptr needs the full type to
// delete it.
TWTrayIcon::~TWTrayIcon() = default;

void TWTrayIcon::apply_locale()
{
    using tw::locale::lc;
    show_hide_action->setText(tw::gui::to_qstring(lc(tw::locale::STR::SHOW_HIDE)));
    exit_action->setText(tw::gui::to_qstring(lc(tw::locale::STR::EXIT)));
}

void TWTrayIcon::on_activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other activations, such as a single click or the opening of the menu, are ignored.
    if (reason == QSystemTrayIcon::DoubleClick)
        emit show_hide_requested();
}
