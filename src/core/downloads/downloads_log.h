// The loggers of the two download modules and the way their records render values.
#pragma once

#include "core/logging/log.h"

#include <string>
#include <vector>

namespace tw::download_manager::detail {

// "scripts.tools.torrent_manager"
logging::Logger torrent_log();
// "scripts.tools.download_manager": the facade, the HTTP system and its downloader.
logging::Logger download_log();

inline const char* render(bool value)
{
    return value ? "True" : "False";
}

// ['a', 'b'], the way the launcher's log has always shown lists.
std::string render(const std::vector<std::string>& items);

} // namespace tw::download_manager::detail
