// The launcher's self-update on disk: parking the running executable, swapping in the new one,
// restarting, and removing the parked copy at the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::update_launcher_utils {

// Renames `src_path` to `dst_path` in one operation, replacing `dst_path`; no value on failure.
std::optional<bool> replace_launcher(const std::filesystem::path& src_path,
                                     const std::filesystem::path& dst_path);

// Starts args[0] with args[1..] and then "--restarted" (argv, no shell, UTF-8 text), not waited for;
// true when the process started, no value otherwise.
std::optional<bool> restart_launcher(const std::vector<std::string>& args);

// Swaps UPDATE_PATH in for LAUNCHER_PATH (the old one parked at TEMPLAUNCHER_PATH, restored when the
// second move fails). With `start_new` the new launcher is started with "--remove-old" "--restarted"
// and the result is whether it started; without, nothing is started and the result is the swap's.
bool is_updated_launcher(bool start_new = true);

// Deletes the launcher copy parked by an earlier self-update; never fails.
void remove_old_launcher();

} // namespace tw::update_launcher_utils
