// Renaming a file over another in one step, and making a file runnable: the self-update's swap.
#pragma once

#include <filesystem>
#include <system_error>

namespace tw::platform {

// Renames `src` to `dst` in one operation, replacing a file at `dst` (same volume only). Renaming the
// executable of a running process is allowed. An empty error code on success.
std::error_code replace_file(const std::filesystem::path& src, const std::filesystem::path& dst);

// Gives the file execute permission wherever it has read permission; nothing to do on Windows.
std::error_code make_executable(const std::filesystem::path& path);

} // namespace tw::platform
