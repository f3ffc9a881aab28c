// The computer's external IPv4 address, looked up once per run through the address echo services.
#pragma once

#include <optional>
#include <string>

namespace tw::web_utils {

// Seconds one echo service may take.
inline constexpr int IP_SERVICE_TIMEOUT = 5;

// The first valid address answered by the echo services, asked in a fresh random order; no value
// when none answers with one.
std::optional<std::string> get_external_ip();

// Makes sure the external address is known (stored in the URL map) and logs it; never fails.
void check_request_access();

} // namespace tw::web_utils
