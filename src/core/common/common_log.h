// The logger of the utilities module and the wording of the failures it logs.
#pragma once

#include "core/logging/log.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace tw::common::detail {

logging::Logger log();

// "<what the system said>: '<path>'", the form every failure of a file operation is logged in.
std::string describe_error(const std::error_code& error, const std::filesystem::path& path);

} // namespace tw::common::detail
