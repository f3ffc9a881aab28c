// JSON from servers: parsed with a nesting limit, and quoted in messages only by its beginning.
#include "core/common/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw::common {

nlohmann::json parse_json(std::string_view text, int max_depth)
{
    // The parser itself does not recurse; the value it would build does. Counting brackets outside
    // strings is exact for every text the parser accepts, and a text it refuses builds no value.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                throw nlohmann::json::parse_error::create(
                    101, i + 1, fmt::format("nesting deeper than {} levels", max_depth), nullptr);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return nlohmann::json::parse(text);
}

std::string excerpt(std::string_view text)
{
    if (text.size() <= EXCERPT_BYTES)
        return std::string(text);
    std::size_t cut = EXCERPT_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::string json_excerpt(const nlohmann::json& value)
{
    return excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace tw::common
