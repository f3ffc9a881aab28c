// JSON from servers: parsed with a nesting limit, and quoted in messages only by its beginning.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::common {

// Deeper nesting than any document of ours needs; the copies, comparisons and dumps of a parsed value
// recurse once per level, so a deeper one would exhaust a thread's stack.
inline constexpr int MAX_JSON_DEPTH = 64;
// How much of a server's text a log line or an error message quotes.
inline constexpr std::size_t EXCERPT_BYTES = 200;

// `text` parsed; throws nlohmann::json::parse_error, also for nesting deeper than `max_depth`.
nlohmann::json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The first EXCERPT_BYTES of `text` (cut at a UTF-8 character's start), followed by "..." when cut.
std::string excerpt(std::string_view text);
// The excerpt of the value's JSON text.
std::string json_excerpt(const nlohmann::json& value);

} // namespace tw::common
