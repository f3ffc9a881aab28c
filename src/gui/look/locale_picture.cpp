/*
 * Turns a picture name into a path in two checks, so callers get either an existing file or no
 * value.
 */
#include "gui/look/locale_picture.h"

#include "core/locale/locale_manager.h"
#include "gui/common/qt_text.h"

#include <QFileInfo>

namespace tw::gui {

std::optional<QString> localised_picture(std::string_view name)
{
    const auto path = locale::LocaleManager::get_path(name);
    if (!path)
        return std::nullopt;
    const QString file = to_qstring(*path);
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    return file;
}

} // namespace tw::gui
