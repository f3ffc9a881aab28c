// The local calendar time of a moment, thread-safe.
#pragma once

#include <ctime>

namespace tw::platform {

std::tm local_time(std::time_t moment);

} // namespace tw::platform
