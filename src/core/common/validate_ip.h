// The check of an IPv4 address in dotted decimal form, as the address echo services answer it.
#pragma once

#include <string_view>

namespace tw::common {

// True when the text is four dot-separated parts, each made of decimal digits only (leading zeros
// allowed) with a value of at most 255.
bool validate_ip(std::string_view s);

} // namespace tw::common
