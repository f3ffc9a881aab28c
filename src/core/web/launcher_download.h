// Download of a new launcher executable into UPDATE_PATH, checked against the published MD5.
#pragma once

#include <functional>

namespace tw::web_utils {

// Progress of the launcher download: percent (chunk-counted), MiB downloaded, MiB in all.
using LauncherProgress = std::function<void(int percent, int downloaded_mb, int total_mb)>;

// True when the new executable is in UPDATE_PATH and its MD5 equals the published checksum; false
// after three failed attempts. Throws std::runtime_error when the checksum file cannot be read or is
// empty. Both files are fetched over a verified connection only, whatever `verify_ssl` says.
bool is_download_launcher(
    const std::function<void(int percent, int downloaded_mb, int total_mb)>& callback_progress);

} // namespace tw::web_utils
