// The platform, environment and system description written into the start message.
#pragma once

#include <string>

namespace tw::app {

std::string start_info();

} // namespace tw::app
