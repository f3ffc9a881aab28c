// The patch chain search, from the newest patch backwards.
#include "core/verification/patch_chain.h"

#include "core/common/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace tw::main_utils {
namespace {

// A field that must be a non-empty text; anything else counts as empty.
std::string text_field(const nlohmann::json& object, const char* key)
{
    // An element that is not an object reads as an empty text, so the caller's test for an empty
    // field rejects it just as it does a missing or non-text one.
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::optional<std::vector<std::string>> _get_from_to_list(const std::optional<std::string>& user_pack_md5,
                                                          const nlohmann::json& pack_info)
{
    const auto patches = pack_info.is_object() ? pack_info.find("patches") : pack_info.end();
    // The end() test has to come before is_array(), which dereferences the iterator.
    if (!pack_info.is_object() || patches == pack_info.end() || !patches->is_array())
        return std::nullopt;
    std::vector<std::string> labels;
    for (auto it = patches->rbegin(); it != patches->rend(); ++it) {
        auto from_to = text_field(*it, "from_to");
        if (from_to.empty())
            throw std::runtime_error(fmt::format("Invalid from_to: {}", common::json_excerpt(*it)));
        // The label is stored before the source MD5 is compared, so the matching patch is part of
        // the chain. With labels a, b, c and a pack matching b's source, the walk gathers c, b and
        // the reversal gives b, c.
        labels.push_back(std::move(from_to));
        const auto src_pack_md5 = text_field(*it, "src_pack_md5");
        if (src_pack_md5.empty())
            throw std::runtime_error(fmt::format("Invalid src_pack_md5: {}", common::json_excerpt(*it)));
        // Without a user MD5 nothing matches, and the walk still checks every entry's fields.
        if (user_pack_md5 && src_pack_md5 == *user_pack_md5) {
            std::reverse(labels.begin(), labels.end());
            return labels;
        }
    }
    return std::nullopt;
}

} // namespace tw::main_utils
