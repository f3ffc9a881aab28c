/*
 * Converts through localtime_r, which fills a caller's struct, not shared static storage.
 */
#include "platform/local_time.h"

namespace tw::platform {

std::tm local_time(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

} // namespace tw::platform
