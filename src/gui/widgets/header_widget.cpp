#include "gui/widgets/header_widget.h"

#include "core/config/config.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/qt_text.h"
#include "gui/widgets/image_label.h"

#include <QHBoxLayout>

HeaderWidget::HeaderWidget(QWidget* parent) : QWidget(parent)
{
    init_ui();
    show();
}

void HeaderWidget::init_ui()
{
    using tw::gui::to_qstring;
    const auto& urls = tw::url_manager::UrlManager::existing();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One width in every language and state, so the row always ends at the same spot (placed at x 450,
    // 10 pixels before the language selector). Sized by its pictures instead, the row kept the width of
    // the language it started in and ran past the selector after a switch.
    setFixedSize(ROW_WIDTH, ROW_HEIGHT);
    support = new HeaderIcon(std::string(tw::config::SUPPORT_ICON_NAME), to_qstring(urls.SUPPORT_URL), this);
    account = new HeaderIcon(std::string(tw::config::ACCOUNT_ICON_NAME), to_qstring(urls.ACCOUNT_URL), this);
    registr = new HeaderIcon(std::string(tw::config::REGISTR_ICON_NAME), to_qstring(urls.REGISTR_URL), this);
    layout->addWidget(support);
    layout->addWidget(account);
    layout->addWidget(registr);
}
