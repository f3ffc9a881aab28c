// Descriptions of the platform, environment and system for logs and error reports.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::common {

// The operating system's one-line description and the machine type.
std::pair<std::string, std::string> get_platform_info();

// (name, value or none) of the CA-bundle variable of the HTTP client, then of "CURL_CA_BUNDLE".
std::vector<std::pair<std::string, std::optional<std::string>>> get_env_info();

// "platform: {}\nenv_info: {}\nsys_info: {}"
std::string get_start_msg();

} // namespace tw::common
