// Logger and value renderings of the game_updater module.
#include "core/game_updater/game_updater_log.h"

namespace tw::game_updater::detail {
namespace {

// Builds Python-style text for log records and hands out the module's logger. Lists and sets share
// join, the map rendering nests the list one, and every string passes through quoted.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A backslash before quotes and backslashes keeps the ends of an item visible: it's
        // becomes 'it\'s'.
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

template <typename Range> std::string join(const Range& items, const char* open, const char* close)
{
    std::string out = open;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ", ";
        first = false;
        out += quoted(item);
    }
    return out + close;
}

} // namespace

logging::Logger log()
{
    // Looked up on the first call and kept; initialization of a local static is thread-safe.
    static auto logger = logging::get_logger("scripts.tools.game_updater");
    return logger;
}

std::string render(const std::vector<std::string>& items)
{
    return join(items, "[", "]");
}

std::string render(const std::set<std::string>& items)
{
    // Empty braces would read as an empty map, which the overload below renders as {}.
    return items.empty() ? "set()" : join(items, "{", "}");
}

std::string render(const std::map<std::string, std::vector<std::string>>& items)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [pack, patches] : items) {
        if (!first)
            out += ", ";
        first = false;
        out += quoted(pack) + ": " + render(patches);
    }
    return out + "}";
}

const char* render(bool value)
{
    return value ? "True" : "False";
}

} // namespace tw::game_updater::detail
