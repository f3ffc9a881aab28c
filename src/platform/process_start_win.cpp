// Windows: the id of this process.
#include "platform/process_start.h"

#include <windows.h>

namespace tw::platform {

long current_process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

} // namespace tw::platform
