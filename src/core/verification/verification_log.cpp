// Logger and value renderings of the verification.
#include "core/verification/verification_log.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace tw::main_utils::detail {
namespace {

// Turns values into text for the verification's log records, in Python's notation: None, True,
// set() and strings in single quotes. The container overloads share one join, which takes the item
// renderer and the brackets, while the overload for a record value picks its text by the
// alternative held. Quotes inside a string are not escaped, so the text is for reading and cannot
// be parsed back reliably.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

template <typename Range, typename Item>
std::string join(const Range& items, Item item, const char* open, const char* close)
{
    std::string out = open;
    bool first = true;
    for (const auto& value : items) {
        if (!first)
            out += ", ";
        first = false;
        out += item(value);
    }
    return out + close;
}

} // namespace

logging::Logger verification_log()
{
    static auto logger = logging::get_logger("scripts.tools.main_utils");
    return logger;
}

std::string render(const std::set<std::string>& items)
{
    // Empty braces would read as a dict in this notation, hence the special case.
    return items.empty() ? "set()" : join(items, quoted, "{", "}");
}

std::string render(const std::vector<std::string>& items)
{
    return join(items, quoted, "[", "]");
}

std::string render(const TimedNames& items)
{
    return join(
        items, [](const auto& p) { return fmt::format("('{}', {})", p.first, p.second); }, "[", "]");
}

std::string render(const common::RecordValue& value)
{
    // A string held here comes back without quotes, unlike one inside a container; an alternative
    // with no branch of its own gives only its kind in angle brackets.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "None";
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return fmt::format("{}", v);
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else
                return fmt::format("<{}>", kind_name(common::RecordValue(v)));
        },
        value.variant());
}

std::string render(const std::optional<std::string>& value)
{
    return value ? *value : "None";
}

const char* render(bool value)
{
    return value ? "True" : "False";
}

} // namespace tw::main_utils::detail
