// Linux: the id of this process.
#include "platform/process_start.h"

#include <unistd.h>

namespace tw::platform {

long current_process_id()
{
    return static_cast<long>(::getpid());
}

} // namespace tw::platform
