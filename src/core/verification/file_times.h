// Modification times as the record keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tw::main_utils {

// A regular file's modification time in whole nanoseconds since the Unix epoch: the file system's own
// integer, so an unchanged file compares equal after the record's round trip. No value for anything
// but a regular file (links followed) or when it cannot be examined. One system call.
std::optional<std::int64_t> modification_time(const std::filesystem::path& path);

} // namespace tw::main_utils
