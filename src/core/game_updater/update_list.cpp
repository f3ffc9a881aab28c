// Building the update list from the download list, and carrying it to the worker as one line.
#include "core/game_updater/update_list.h"

#include "core/patch/patch_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace tw::game_updater {

// Sorts download entries into whole packs and per-pack patches, and carries the result as JSON
// text that the decoder checks piece by piece. Empty patch lists count as nothing to do, so a pack
// key alone does not make the list non-empty.
bool UpdateList::empty() const
{
    return packs.empty() &&
           std::all_of(patches.begin(), patches.end(), [](const auto& p) { return p.second.empty(); });
}

std::size_t UpdateList::item_count() const
{
    std::size_t count = packs.size();
    for (const auto& [pack, names] : patches)
        count += names.size();
    return count;
}

UpdateList build_update_list(const std::vector<std::string>& file_list)
{
    // std::string compares bytes; for UTF-8 that is code-point order.
    std::vector<std::string> entries = file_list;
    // Descending order puts the lowest entry last: of patches/1.2/... and patches/1.1/... for one
    // pack, 1.1 is appended last and so is taken first from the back.
    std::sort(entries.begin(), entries.end(), std::greater<>());
    UpdateList list;
    for (const auto& entry : entries) {
        auto parsed = patch::parse_path(entry);
        if (parsed.patch)
            list.patches[parsed.pack].push_back(*parsed.patch);
        else
            list.packs.insert(parsed.pack);
    }
    return list;
}

std::string encode_update_list(const UpdateList& list)
{
    // Starts as an object because a default json value is null, which the decoder would refuse
    // when there are no patches.
    nlohmann::json patches = nlohmann::json::object();
    for (const auto& [pack, names] : list.patches)
        patches[pack] = names;
    const nlohmann::json doc = {{"packs", list.packs}, {"patches", patches}};
    // Without an indent argument dump writes no line breaks and escapes those inside strings, so
    // the text stays one line.
    return doc.dump();
}

bool decode_update_list(const std::string& text, UpdateList& list)
{
    // The false turns parse exceptions off; malformed text gives a discarded value, which fails
    // the is_object test.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("packs") || !doc.contains("patches") || !doc["packs"].is_array() ||
        !doc["patches"].is_object())
        return false;
    // Filled separately so that a bad element found halfway leaves the caller's list whole.
    UpdateList out;
    for (const auto& pack : doc["packs"]) {
        if (!pack.is_string())
            return false;
        out.packs.insert(pack.get<std::string>());
    }
    for (const auto& [pack, names] : doc["patches"].items()) {
        if (!names.is_array())
            return false;
        auto& target = out.patches[pack];
        for (const auto& name : names) {
            if (!name.is_string())
                return false;
            target.push_back(name.get<std::string>());
        }
    }
    list = std::move(out);
    return true;
}

} // namespace tw::game_updater
