// Showing a file or a folder to the player in the desktop's file manager.
#pragma once

#include <filesystem>
#include <system_error>

namespace tw::platform {

// Opens the folder that holds `file` with the file selected (Windows: Explorer "/select,"; Linux: the
// file manager's org.freedesktop.FileManager1.ShowItems over D-Bus, else the folder through xdg-open).
// An empty error code when a file manager was asked.
std::error_code show_in_folder(const std::filesystem::path& file);

// Opens `folder` in the file manager.
std::error_code open_folder(const std::filesystem::path& folder);

} // namespace tw::platform
