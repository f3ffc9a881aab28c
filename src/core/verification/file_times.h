// Modification times as the record keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tw::main_utils {

// The file's modification time in whole nanoseconds since the Unix epoch: the file system's own
// integer, so an unchanged file compares equal after the record's round trip. No value when the file
// cannot be examined.
std::optional<std::int64_t> modification_time(const std::filesystem::path& path);

} // namespace tw::main_utils
