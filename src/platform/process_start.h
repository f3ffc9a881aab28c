// Starting a program that outlives this process (the launcher's restart after a self-update or a
// settings change), and the id by which other processes know this one.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tw::platform {

// Starts `program` with `args` after it as its argument vector, never through a shell. The new process
// inherits the working folder and the environment, none of this process's open files, and is not
// waited for. An empty error code when it started, the system's reason otherwise.
// Arguments are UTF-8 text.
std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The operating system's id of this process.
long current_process_id();

} // namespace tw::platform
