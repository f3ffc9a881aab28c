// Error codes the system's own category carries (errno values on Linux, GetLastError codes on
// Windows) as errno values, so one test tells a full disk or a refused access on both.
#pragma once

#include <cerrno>

namespace tw::platform {

int errno_from_system_error(int value);

// True for the errno values of a full disk: no space left, or (where the system has quotas) the
// user's quota used up.
inline bool is_disk_full(int error_number)
{
#ifdef EDQUOT
    return error_number == ENOSPC || error_number == EDQUOT;
#else
    return error_number == ENOSPC;
#endif
}

} // namespace tw::platform
