// Checks of the names the server's pack list puts into paths.
#include "core/web/server_names.h"

#include "core/common/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace tw::web_utils {
namespace {

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool is_valid_pack_name(std::string_view name)
{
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
    for (const auto& [name, pack] : packs_info.items()) {
        if (!is_valid_pack_name(name))
            throw std::runtime_error(
                fmt::format("Invalid pack name: {}", common::json_excerpt(nlohmann::json(name))));
        if (!pack.is_object() || !pack.contains("patches") || !pack.at("patches").is_array())
            continue;
        for (const auto& patch : pack.at("patches")) {
            if (!patch.is_object() || !patch.contains("from_to"))
                continue;
            const auto& label = patch.at("from_to");
            if (label.is_string() && label.get<std::string>().empty())
                continue;
            if (!label.is_string() || !is_valid_patch_label(label.get<std::string>()))
                throw std::runtime_error(fmt::format("Invalid patch label: {} of pack {}",
                                                     common::json_excerpt(label), common::excerpt(name)));
        }
    }
}

} // namespace tw::web_utils
