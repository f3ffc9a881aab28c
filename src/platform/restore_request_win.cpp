/*
 * On Windows no input counts as a restore request; both arguments are ignored.
 */
#include "platform/restore_request.h"

namespace tw::platform {

bool is_restore_request(std::string_view, const void*)
{
    return false;
}

} // namespace tw::platform
