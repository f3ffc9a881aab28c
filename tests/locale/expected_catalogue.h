// The catalogue the translators delivered, read from the test data file.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tw::test {

// code (as text) -> {"name", "ru", "en", "cn"}, with "{}" still in the support links.
const nlohmann::ordered_json& expected_catalogue();

// The delivered text with its support link pointing at `support_url`.
std::string with_support_link(const std::string& text, const std::string& support_url);

} // namespace tw::test
