#include "gui/look/look.h"

#include "core/config/config.h"
#include "gui/common/qt_text.h"
#include "gui/common/widgets_log.h"
#include "gui/look/style_sheet.h"
#include "platform/display_scale.h"

#include <QApplication>
#include <QFontDatabase>

namespace tw::gui {

void enable_display_scaling()
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 150 % is 1.5, not rounded to 2: the window takes the size the system gives every other window.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Where the DPI is the display's scale, the window follows it; elsewhere only a scale the desktop
    // states applies (measured DPIs would scale the window by odd factors such as 1.04 and blur it).
    if (platform::dpi_is_display_scale())
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
}

void skip_opengl_probe()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void install_look(QApplication& app)
{
    const QString font = to_qstring(config::PATH().FONT_PATH);
    if (QFontDatabase::addApplicationFont(font) < 0)
        widgets_log()->error("Failed to register font: {}", font.toStdString());
    // The platform's style stays the application's: the settings window takes Fusion for itself.
    app.setStyleSheet(to_qstring(styleSheet));
}

} // namespace tw::gui
