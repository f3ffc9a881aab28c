// The update server's small files that drive the workflow, and the web site's news list.
#pragma once

#include "core/http/request.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tw::web_utils {

// The number in "server_access_file.txt" (1 maintenance, 2 open), the failed secure connection, or
// no value when the file could not be read. A server that publishes "-1" is not a certificate
// failure: the two stay apart.
RequestResult<int> get_server_access_status();

// Whether the server's launcher version text equals this build's. Throws when it cannot be read.
bool is_last_launcher_version();

// Whether the server's game version equals `version` as integers. Throws "Invalid version: {}" for
// an empty or zero version and "Invalid last_game_version: {}" for a non-integer. Read over a verified
// connection only, whatever `verify_ssl` says.
bool is_last_game_version(const std::string& version);
bool is_last_game_version(long long version);

// The decoded "packs_info.json", its pack names and patch labels checked, read over a verified
// connection only. Throws on failure.
nlohmann::json get_packs_info();

// The "news" array of the news list, empty when the member is missing. Throws on failure.
nlohmann::json get_news_list();

} // namespace tw::web_utils
