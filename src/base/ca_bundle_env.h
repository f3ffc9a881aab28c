// The environment variable that points the HTTP client (and child processes) at the CA bundle.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view CA_BUNDLE_ENV = "SSL_CERT_FILE";

} // namespace tw
