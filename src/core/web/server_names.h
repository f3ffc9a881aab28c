// Names from the update server that become file and URL paths: pack names and patch labels.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tw::web_utils {

// A pack name: one or more ASCII word characters (letters, digits, underscore).
bool is_valid_pack_name(std::string_view name);

// A name Windows gives to a device in every folder (CON, PRN, AUX, NUL, COM0-9, LPT0-9), in any case
// and with any extension: "nul.tw" is the null device there, never a file.
bool is_windows_device_name(std::string_view name);

// A patch label: one or more ASCII letters and digits.
bool is_valid_patch_label(std::string_view label);

// Throws std::runtime_error ("Invalid pack name: {}" / "Invalid patch label: {}") when a pack list
// names a pack or a patch that could not safely become a path: a name that is not a word, a device
// name, or two names of one list that differ only in case (one file on Windows). Empty labels are
// left to the verification, which reports them itself.
void check_pack_list_names(const nlohmann::json& packs_info);

} // namespace tw::web_utils
