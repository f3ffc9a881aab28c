// The hash verification: each pack's MD5 against the server's list, and the download list it leads to.
#include "core/common/digests.h"
#include "core/verification/gamedir.h"
#include "core/verification/patch_chain.h"
#include "core/verification/user_pack_info.h"
#include "core/verification/verification_log.h"
#include "core/verification/verification_steps.h"
#include "core/web/server_names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using common::RecordValue;
using detail::render;

auto log()
{
    return detail::verification_log();
}

std::string pack_md5_of(const nlohmann::json& pack_info)
{
    const auto found = pack_info.find("pack_md5");
    return found != pack_info.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "version" is an integer or a text of digits; anything else counts as empty.
RecordValue version_of(const nlohmann::json& pack_info)
{
    const auto found = pack_info.find("version");
    if (found == pack_info.end())
        return {};
    if (found->is_number_integer())
        return RecordValue(found->get<std::int64_t>());
    if (found->is_string())
        return RecordValue(found->get<std::string>());
    return {};
}

} // namespace

bool hash_verify(const VerifyEnv& env, const ProgressCallback& callback_progress,
                 const std::set<std::string>& checked_packs)
{
    log()->info("hash_verify");
    const auto packs_info = env.server.get_packs_info();
    if (!packs_info.is_object() || packs_info.empty())
        throw std::runtime_error(fmt::format("Invalid packs_info: {}", packs_info.dump()));
    // The names become paths and URLs below.
    web_utils::check_pack_list_names(packs_info);

    std::set<std::string> relevant_packs;
    for (const auto& [pack, info] : packs_info.items())
        relevant_packs.insert(pack);
    log()->info("relevant_packs ({}): {}", relevant_packs.size(), render(relevant_packs));
    std::vector<std::string> packs_for_check;
    for (const auto& pack : relevant_packs)
        if (!checked_packs.contains(pack))
            packs_for_check.push_back(pack);
    if (packs_for_check.empty())
        throw std::runtime_error(fmt::format("Invalid packs_for_check: {}", render(packs_for_check)));

    const auto count = packs_for_check.size();
    std::vector<std::string> download_list;
    RecordValue version;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& pack = packs_for_check[i];
        // Reported before the pack is examined; computed, not summed, so the last report is exactly 100.
        if (callback_progress)
            callback_progress(100.0 * static_cast<double>(i + 1) / static_cast<double>(count));
        const auto pack_path = env.paths.PACKS_DIR / (pack + ".tw");
        std::error_code ec;
        if (!fs::exists(pack_path, ec)) {
            download_list.push_back("packs/" + pack);
            continue;
        }
        const auto user_pack_md5 = common::checksum_md5(pack_path);
        const auto& pack_info = packs_info.at(pack);
        if (!pack_info.is_object())
            throw std::runtime_error(fmt::format("Invalid pack_md5: {}", pack));
        const auto pack_md5 = pack_md5_of(pack_info);
        if (pack_md5.empty())
            throw std::runtime_error(fmt::format("Invalid pack_md5: {}", pack));
        const auto pack_version = version_of(pack_info);
        if (is_empty_version(pack_version))
            throw std::runtime_error(fmt::format("Invalid version: {}", pack));
        version = pack_version;
        const bool is_equal = user_pack_md5 && *user_pack_md5 == pack_md5;
        log()->info("check user_pack_md5: {}, {} - {}(user) - {}(target)", render(is_equal),
                    pack_path.string(), render(user_pack_md5), pack_md5);
        if (is_equal)
            continue;
        const auto chain = _get_from_to_list(user_pack_md5, pack_info);
        if (!chain) {
            download_list.push_back("packs/" + pack);
            continue;
        }
        for (const auto& label : *chain)
            download_list.push_back(fmt::format("patches/{0}/{1}_{0}.patch", label, pack));
    }

    if (!download_list.empty()) {
        env.downloads.init_download_list(download_list);
        return false;
    }
    extract_gamedir(env.paths);
    write_user_pack_info(env, version, {}, relevant_packs);
    return true;
}

} // namespace tw::main_utils
