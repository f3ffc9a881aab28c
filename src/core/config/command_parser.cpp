// Whole-element, case-sensitive key matching over the argument vector.
#include "core/config/command_parser.h"

#include "core/config/config.h"

#include <algorithm>

namespace tw::command_parser {

// Elements are compared whole and carry no values, so "--restarted=1" does not count as
// "--restarted". Order and repetition make no difference, and an empty vector gives false.
bool has_key(const std::vector<std::string>& args, std::string_view key)
{
    return std::any_of(args.begin(), args.end(), [key](const std::string& arg) { return arg == key; });
}

bool is_restarted(const std::vector<std::string>& args)
{
    return has_key(args, config::KEY::RESTARTED);
}

bool is_remove_old(const std::vector<std::string>& args)
{
    return has_key(args, config::KEY::REMOVE_OLD);
}

bool is_extract_update(const std::vector<std::string>& args)
{
    return has_key(args, config::KEY::EXTRACT_UPDATE);
}

} // namespace tw::command_parser
