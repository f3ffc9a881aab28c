// What one update is expected to apply: whole packs, and per pack its patches in the order they wait.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw::game_updater {

struct UpdateList
{
    std::set<std::string> packs;
    // Each list in descending code-point order: its last element is the next patch to apply.
    std::map<std::string, std::vector<std::string>> patches;

    bool empty() const;
    // Packs plus every listed patch.
    std::size_t item_count() const;
};

// Builds the list from download list entries ("packs/<pack>", "patches/<label>/<pack>_<label>.patch").
UpdateList build_update_list(const std::vector<std::string>& file_list);

// The list as one line of JSON and back; decoding gives false, leaving `list` alone, for any other text.
std::string encode_update_list(const UpdateList& list);
bool decode_update_list(const std::string& text, UpdateList& list);

} // namespace tw::game_updater
