// The path of a per-language picture, when the current language folder has it.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace tw::gui {

// The picture `name` of the current language, or no value when the registry has no path for it (before
// the first language switch) or the file is missing; callers then keep the picture they show.
std::optional<QString> localised_picture(std::string_view name);

} // namespace tw::gui
