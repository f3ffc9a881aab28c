// Checks of the names the server's pack list puts into paths.
#include "core/web/server_names.h"

#include "core/common/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace tw::web_utils {
namespace {

// Plain range tests, unlike std::isalnum, do not depend on the locale and are defined for a
// negative char, so a non-ASCII byte simply fails.
bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view name)
{
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), to_lower);
    return out;
}

} // namespace

bool is_windows_device_name(std::string_view name)
{
    // The name is cut at its first dot, so "NUL.tar.gz" becomes "nul". Without a dot, find() gives
    // npos and substr() keeps the whole name.
    const std::string base = folded(name.substr(0, name.find('.')));
    static const std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    if (std::find(plain.begin(), plain.end(), base) != plain.end())
        return true;
    // The length test comes first so that base[3] exists. "com1.txt" is cut to "com1" and matches,
    // while "com10" has five characters and does not.
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
           base[3] <= '9';
}

bool is_valid_pack_name(std::string_view name)
{
    // all_of is true for an empty range, so the empty name has to be refused separately.
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool is_valid_patch_label(std::string_view label)
{
    return !label.empty() && std::all_of(label.begin(), label.end(), is_ascii_alnum);
}

void check_pack_list_names(const nlohmann::json& packs_info)
{
    if (!packs_info.is_object())
        return; // the verification rejects the shape
    std::set<std::string> packs_seen;
    for (const auto& [name, pack] : packs_info.items()) {
        // The name enters the set only after passing the other two tests. Object keys are already
        // unique as spelled, so a failed insert means a difference in case: after "Base", "base"
        // folds to the same text and throws.
        if (!is_valid_pack_name(name) || is_windows_device_name(name) ||
            !packs_seen.insert(folded(name)).second)
            throw std::runtime_error(
                fmt::format("Invalid pack name: {}", common::json_excerpt(nlohmann::json(name))));
        if (!pack.is_object() || !pack.contains("patches") || !pack.at("patches").is_array())
            continue;
        // The map starts afresh for each pack, so two packs may use the same label in different
        // case.
        std::map<std::string, std::string> labels_seen; // folded to as first spelled
        for (const auto& patch : pack.at("patches")) {
            if (!patch.is_object() || !patch.contains("from_to"))
                continue;
            // A label that is not a string throws, its type being tested before get() is called.
            // emplace() keeps the first spelling: after "1to2A", the label "1to2a" finds "1to2A"
            // stored and throws, while a second "1to2A" compares equal and passes.
            const auto& label = patch.at("from_to");
            if (label.is_string() && label.get<std::string>().empty())
                continue;
            // The same label twice is the verification's to judge; two spellings of one file are not.
            if (!label.is_string() || !is_valid_patch_label(label.get<std::string>()) ||
                labels_seen.emplace(folded(label.get<std::string>()), label.get<std::string>())
                        .first->second != label.get<std::string>())
                throw std::runtime_error(fmt::format("Invalid patch label: {} of pack {}",
                                                     common::json_excerpt(label), common::excerpt(name)));
        }
    }
}

} // namespace tw::web_utils
