/*
 * Linux system codes already are errno values and pass through unchanged.
 */
#include "platform/system_errors.h"

namespace tw::platform {

int errno_from_system_error(int value)
{
    return value;
}

} // namespace tw::platform
