/*
 * Changes this process's environment through the C library; setting a name that already exists
 * overwrites its value.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tw::platform {

void set_environment_variable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_variable(const std::string& name)
{
    ::unsetenv(name.c_str());
}

} // namespace tw::platform
