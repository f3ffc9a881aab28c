#include "gui/dialog_look.h"

#include "gui/qt_text.h"
#include "gui/style_sheet.h"

#include <QMessageBox>

namespace tw::gui {

void dress_dialog(QMessageBox& box)
{
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    box.setObjectName("launcher_dialog");
    // Its own sheet, so a box looks the same under the main window, under the settings window and
    // without a parent.
    box.setStyleSheet(to_qstring(dialogStyleSheet));
}

} // namespace tw::gui
