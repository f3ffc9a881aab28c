// Answers whether one of the launcher's keys was given on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::command_parser {

// True when some element of the argument vector, the program path included, equals `key` exactly.
bool has_key(const std::vector<std::string>& args, std::string_view key);

bool is_restarted(const std::vector<std::string>& args);
bool is_remove_old(const std::vector<std::string>& args);
bool is_extract_update(const std::vector<std::string>& args);

} // namespace tw::command_parser
