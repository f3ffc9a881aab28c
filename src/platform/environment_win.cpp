// Windows: the C runtime's copy, which getenv reads and children inherit.
#include "platform/environment.h"

#include <cstdlib>

namespace tw::platform {

void set_environment_variable(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
}

void unset_environment_variable(const std::string& name)
{
    // An empty value removes the variable.
    _putenv_s(name.c_str(), "");
}

} // namespace tw::platform
