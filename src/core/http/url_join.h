// Resolution of a relative reference against a base URL (RFC 3986).
#pragma once

#include <string>

namespace tw::web_utils {

// `reference` resolved against `base`; with a base ending in "/" a plain relative path is appended.
// Throws std::invalid_argument when either is not a URL.
std::string resolve_url(const std::string& base, const std::string& reference);

} // namespace tw::web_utils
