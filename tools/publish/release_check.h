// The last step before a release goes out: its archives and patch chains give the packs it lists.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace tw::publish {

// For every pack in `packs`: its archive, extracted as the launcher extracts it, gives "pack_md5";
// and its patch chain, applied with the launcher's own patcher to a copy of the oldest source kept in
// the tree's history and then patch after patch, gives each next patch's source and finally
// "pack_md5". `work_dir` holds the copies. Throws PublishError naming the first pack that fails.
void check_release(const std::filesystem::path& tree, const nlohmann::json& packs_info,
                   const std::set<std::string>& packs, const std::filesystem::path& work_dir);

} // namespace tw::publish
