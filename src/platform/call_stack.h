// The chain of calls that led to the caller, as text for error reports.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

// One line per frame, innermost first, leaving out the `skip` innermost frames besides this
// function's own. A frame names its module and the offset within it (enough to resolve file and
// line against the build's debug symbols) and, where the module exports it, the function.
std::vector<std::string> call_stack(int skip = 0);

} // namespace tw::platform
