// The logger of the game_updater module and the way its records render lists, sets and maps.
#pragma once

#include "core/logging/log.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw::game_updater::detail {

logging::Logger log();

// Python-like renderings, so records read the same as the rest of the launcher's log.
std::string render(const std::vector<std::string>& items);
std::string render(const std::set<std::string>& items);
std::string render(const std::map<std::string, std::vector<std::string>>& items);
const char* render(bool value);

} // namespace tw::game_updater::detail
