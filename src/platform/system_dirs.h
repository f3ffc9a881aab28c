// System folders and programs the launcher refers to: temporary folder, file manager, user data.
#pragma once

#include <filesystem>

namespace tw::platform {

// The user's temporary folder (Windows: GetTempPathW; Linux: $TMPDIR or /tmp).
std::filesystem::path temp_dir();

// A folder only this user can write to, for the single-instance guard's files (the pid file and its
// lock): Windows: the user's temporary folder. Linux: the temporary folder when it is this user's own
// and no one else may write to it, else $XDG_RUNTIME_DIR under the same condition, else a folder
// "tarnwick-<uid>" made there with mode 0700 (and refused when someone else made it), else the
// application data folder. A shared /tmp would let one user's launcher stop every other user's.
std::filesystem::path user_private_dir();

// The desktop's file manager program: "explorer.exe" in the Windows folder on Windows, xdg-open on Linux.
std::filesystem::path file_manager_path();

// The folder of the system's own programs (Windows: GetSystemDirectoryW, never %WINDIR%, which any
// program's environment can change; Linux: /usr/bin).
std::filesystem::path system_dir();

// The per-user application data folder (Windows: %APPDATA%; Linux: $XDG_CONFIG_HOME or ~/.config).
std::filesystem::path app_data_dir();

} // namespace tw::platform
