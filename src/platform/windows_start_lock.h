// Windows: the lock around every start of a program by this process (CreateProcess, ShellExecute).
// A child's handles are inheritable only while it holds it, so no other start inherits them.
#pragma once

#include <mutex>

namespace tw::platform {

std::mutex& process_start_mutex();

} // namespace tw::platform
