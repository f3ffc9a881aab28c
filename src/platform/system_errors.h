// Error codes the system's own category carries (errno values on Linux, GetLastError codes on
// Windows) as errno values, so one test tells a full disk or a refused access on both.
#pragma once

namespace tw::platform {

int errno_from_system_error(int value);

} // namespace tw::platform
