// System folders and programs the launcher refers to: temporary folder, file manager, user data.
#pragma once

#include <filesystem>

namespace tw::platform {

// The user's temporary folder (Windows: GetTempPathW; Linux: $TMPDIR or /tmp).
std::filesystem::path temp_dir();

// The desktop's file manager program: "explorer.exe" in %WINDIR% on Windows, xdg-open on Linux.
std::filesystem::path file_manager_path();

// The per-user application data folder (Windows: %APPDATA%; Linux: $XDG_CONFIG_HOME or ~/.config).
std::filesystem::path app_data_dir();

} // namespace tw::platform
