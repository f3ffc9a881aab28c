// Opening a web address in the user's default browser.
#pragma once

#include <string>
#include <system_error>

namespace tw::platform {

// Hands `url` (UTF-8) to the desktop's default handler and returns at once; the browser is not waited
// for and outlives nothing of ours. The caller decides which addresses are safe to open.
std::error_code open_url(const std::string& url);

} // namespace tw::platform
