#include "gui/look.h"

#include "core/config/config.h"
#include "gui/qt_text.h"
#include "gui/style_sheet.h"
#include "gui/widgets_log.h"

#include <QApplication>
#include <QFontDatabase>

namespace tw::gui {

void install_look(QApplication& app)
{
    const QString font = to_qstring(config::PATH().FONT_PATH);
    if (QFontDatabase::addApplicationFont(font) < 0)
        widgets_log()->error("Failed to register font: {}", font.toStdString());
    // The platform's style stays the application's: the settings window takes Fusion for itself.
    app.setStyleSheet(to_qstring(styleSheet));
}

} // namespace tw::gui
