/*
 * Drives the shared state and the widgets for the tests. A language switch stores the index first
 * and then re-applies the locale, which depends on it. Rendered widgets and picture tiles come
 * back in one pixel format, so they can be compared directly. Opened links go into a list while an
 * OpenedLinks object lives; its destructor removes the hook that points at it.
 */
#include "gui_fixture.h"

#include "core/config/config.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "gui/common/open_link.h"
#include "gui/common/qt_text.h"

#include <QApplication>

namespace gui_test {

void switch_language(int index)
{
    tw::settings_manager::SettingsManager::instance()->set_locale(index);
    tw::locale::LocaleManager::init_locale();
}

void mouse_enter(QWidget* widget)
{
    QEvent event(QEvent::Enter);
    QApplication::sendEvent(widget, &event);
}

void mouse_leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

QImage render(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so unpainted pixels stay transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage tile(const QString& path, QSize size, int k)
{
    return QImage(path)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .copy((k - 1) * size.width(), 0, size.width(), size.height());
}

QString res(const QString& relative)
{
    return tw::gui::to_qstring(tw::config::PATH().RES_DIR) + "/" + relative;
}

OpenedLinks::OpenedLinks()
{
    tw::gui::set_url_opener([this](const std::string& url) { urls.push_back(url); });
}

OpenedLinks::~OpenedLinks()
{
    tw::gui::set_url_opener({});
}

} // namespace gui_test
