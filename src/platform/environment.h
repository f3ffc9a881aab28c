// This process's environment variables (children started later inherit them).
#pragma once

#include <string>

namespace tw::platform {

void set_environment_variable(const std::string& name, const std::string& value);
void unset_environment_variable(const std::string& name);

} // namespace tw::platform
