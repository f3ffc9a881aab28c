// The logger of the web_utils module and the way its records render values.
#pragma once

#include "core/logging/log.h"

#include <optional>
#include <string>

namespace tw::web_utils::detail {

logging::Logger log();

inline const char* render(bool value)
{
    return value ? "True" : "False";
}

inline std::string render(const std::optional<std::string>& value)
{
    return value ? *value : "None";
}

} // namespace tw::web_utils::detail
