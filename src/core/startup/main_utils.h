// Start-up helpers: the launcher's proper file name, the CA bundle, the run guard.
#pragma once

#include "core/base/ca_bundle_env.h"

#include <filesystem>
#include <functional>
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

// Runs the app loop and sends one "RuntimeError" report when its result is not 0.
void check_run_launcher(const std::function<int()>& app_loop, bool restarted);

} // namespace tw::main_utils
