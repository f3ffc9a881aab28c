/*
 * Converts through localtime_s, whose Windows form takes the result first.
 */
#include "platform/local_time.h"

namespace tw::platform {

std::tm local_time(std::time_t moment)
{
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

} // namespace tw::platform
