// The description of the failure being handled, for error reports.
#pragma once

#include <string>

namespace tw::common {

// The type and message of the exception being handled, then the call stack of the handler (C++ keeps
// no record of where an exception was thrown). Outside a handler: "no exception" and the stack.
std::string describe_current_exception();

} // namespace tw::common
