// Start information for the log's first record.
#include "app/start_info.h"

#include "core/common/system_info.h"

namespace tw::app {

std::string start_info()
{
    return common::get_start_msg();
}

} // namespace tw::app
