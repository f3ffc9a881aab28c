// The logger of the utilities module and the wording of the failures it logs.
#include "core/common/common_log.h"

namespace tw::common::detail {

logging::Logger log()
{
    static const auto logger = logging::get_logger("scripts.tools.common");
    return logger;
}

std::string describe_error(const std::error_code& error, const std::filesystem::path& path)
{
    return error.message() + ": '" + path.string() + "'";
}

} // namespace tw::common::detail
