// Names of packs and patches: which pack a download list entry or an archive name belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::patch {

struct ParsedPath
{
    std::string pack;
    std::optional<std::string> patch; // no value: a whole pack
};

// Searches `path` for the leftmost match of "(\w+)_\w+.patch" (greedy capture, backtracking as a
// regular expression does): the match is the patch name, the capture the pack name. Without a match,
// the pack name is the base name without its extension (the last dot and what follows).
ParsedPath parse_path(std::string_view path);

} // namespace tw::patch
