// The chain of patches that brings an outdated pack up to date.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tw::main_utils {

// Walks the pack's patches from the last towards the first until one applies to `user_pack_md5`; the
// chain is the labels from that patch to the last, in list order. No value when none applies (or the
// pack has no MD5). Throws std::runtime_error "Invalid from_to: {}" / "Invalid src_pack_md5: {}" for an
// empty field met on the way.
std::optional<std::vector<std::string>> _get_from_to_list(const std::optional<std::string>& user_pack_md5,
                                                          const nlohmann::json& pack_info);

} // namespace tw::main_utils
