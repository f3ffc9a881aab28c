// Where an archive entry may land: its name reduced to a path that stays below the target folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::common::detail {

// The entry name (UTF-8) as a relative path: "/" and "\" both separate components (archives made on
// Windows use either); a leading drive ("C:"), empty, "." and ".." components are dropped. No value
// when nothing is left, as for "../" or "/".
std::optional<std::filesystem::path> entry_relative_path(std::string_view entry_name);

// A folder entry ends with a separator.
bool is_folder_entry(std::string_view entry_name);

// A UTF-8 text as a path, on every platform.
std::filesystem::path utf8_path(std::string_view text);

} // namespace tw::common::detail
