/*
 * Windows codes are translated by errno_from_windows_error, which is handed an unsigned long.
 */
#include "platform/system_errors.h"

#include "platform/windows_errors.h"

namespace tw::platform {

int errno_from_system_error(int value)
{
    return errno_from_windows_error(static_cast<unsigned long>(value));
}

} // namespace tw::platform
