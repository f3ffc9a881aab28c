/*
 * Offers no descriptor to watch, so clearing has nothing to read.
 */
#include "platform/termination_signal.h"

namespace tw::platform {

int termination_request_fd()
{
    return -1;
}

void clear_termination_requests() {}

} // namespace tw::platform
