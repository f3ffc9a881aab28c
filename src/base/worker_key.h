// How a start of the launcher's own executable is told to run one of its worker processes:
// "<exe> --tarnwick-worker <name> [arguments...]". The key never equals a user key.
#pragma once

#include <string_view>

namespace tw::startup {

inline constexpr std::string_view WORKER_KEY = "--tarnwick-worker";

} // namespace tw::startup
