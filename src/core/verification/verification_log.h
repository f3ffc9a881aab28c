// The logger of the verification (module main_utils) and the way its records render values.
#pragma once

#include "core/logging/log.h"
#include "core/records/record_value.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::main_utils::detail {

logging::Logger verification_log();

using TimedNames = std::vector<std::pair<std::string, std::int64_t>>;

std::string render(const std::set<std::string>& items);
std::string render(const std::vector<std::string>& items);
std::string render(const TimedNames& items);
std::string render(const common::RecordValue& value);
std::string render(const std::optional<std::string>& value);
const char* render(bool value);

} // namespace tw::main_utils::detail
