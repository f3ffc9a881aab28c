// Loggers of the download modules.
#include "core/downloads/downloads_log.h"

namespace tw::download_manager::detail {

// The static is initialised once, on the first call, even when several threads arrive together;
// later calls copy the same logger.
logging::Logger torrent_log()
{
    static const logging::Logger logger = logging::get_logger("scripts.tools.torrent_manager");
    return logger;
}

logging::Logger download_log()
{
    static const logging::Logger logger = logging::get_logger("scripts.tools.download_manager");
    return logger;
}

std::string render(const std::vector<std::string>& items)
{
    // An empty list renders as "[]"; quotes inside an item are not escaped.
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += ", ";
        text += "'" + items[i] + "'";
    }
    return text + "]";
}

} // namespace tw::download_manager::detail
