// Start-up helpers: the launcher's proper file name, the CA bundle, the run guard.
#pragma once

#include "base/ca_bundle_env.h"
#include "core/records/record_value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tw::main_utils {

inline constexpr std::string_view CA_BUNDLE_ENV = tw::CA_BUNDLE_ENV;

// True when the executable bears LAUNCHER_FILENAME or was moved to LAUNCHER_PATH.
bool verify_launcher_name();

// Points CA_BUNDLE_ENV at `path` when it is a file; removes the variable otherwise.
void set_cacert(const std::filesystem::path& path);

// The CA bundle the launcher installs: the shipped CA_PATH, or in test and demo builds the file the
// build settings name instead (a local server's own authority).
std::filesystem::path cacert_path();

// The single-instance guard. Runs `app_loop` unless another launcher of this user is running, in
// which case that one's main window is brought forward instead; a restarted launcher runs without
// looking. While the loop runs the pid file names this process.
void check_run_launcher(const std::function<int()>& app_loop, bool is_restarted);

// The steps of the guard, for the guard and its tests.

// The pid file in a folder only this user can write to (see platform::user_private_dir).
std::filesystem::path pidfile_path();
// True when the pid file names another launcher that is running (its window is then brought forward).
bool is_running(const std::filesystem::path& pidfile_path);
// The pid file's record; no value when the file is missing or damaged.
std::optional<common::RecordValue> get_pid_from_file(const std::filesystem::path& pidfile_path);
// True when `record` is the id of another launcher process that is running. Throws when the record is
// no process id or the process cannot be inspected.
bool check_pid(const common::RecordValue& record);
// Brings the main window of the launcher process `pid` forward, from the tray if it is hidden there.
void show_first_win(std::int64_t pid);
// Runs `app_loop` with this process named in the pid file; reports a failed loop.
void run_launcher(const std::function<int()>& app_loop, const std::filesystem::path& pidfile_path);

} // namespace tw::main_utils
