// The language the user's desktop speaks to them in.
#pragma once

#include <string>

namespace tw::platform {

// The ISO 639 code of the user's interface language in lower case ("en", "ru", "zh"), or empty when
// the system names none (the C locale, no variables set).
std::string interface_language();

} // namespace tw::platform
