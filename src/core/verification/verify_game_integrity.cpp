// The verification's entry and its quick method: the record's file times against the disk.
#include "core/verification/file_times.h"
#include "core/verification/gamedir.h"
#include "core/verification/user_pack_info.h"
#include "core/verification/verification.h"
#include "core/verification/verification_log.h"
#include "core/verification/verification_steps.h"

#include "core/game_updater/patch_recovery.h"
#include "core/records/record_file.h"
#include "platform/file_identity.h"

#include <algorithm>
#include <filesystem>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using detail::render;

// Decides whether the installed game still matches its record, by file times first and by hashes
// when that is not enough. The entry function finishes interrupted patches, tries the quick pass
// unless forced, and goes on to hash_verify when the quick pass returns false. The two passes
// share checked_packs: names the quick pass puts there are skipped by the second. The check for
// missing packs stands apart and looks only at whether the recorded files exist.
auto log()
{
    return detail::verification_log();
}

bool has_time(const fs::path& path, std::int64_t recorded)
{
    const auto time = modification_time(path);
    // Only an exact match passes: an older file fails like a newer one, and so does a file whose
    // time cannot be obtained.
    return time && *time == recorded;
}

bool check_packs_dir(const VerifyEnv& env, const TimedNames& packs_list, std::set<std::string>& checked_packs)
{
    // Without this exit an empty list would pass, as all_passed starts out true.
    if (packs_list.empty()) {
        log()->warn("Empty packs_list: {}", render(packs_list));
        return false;
    }
    auto ordered = packs_list;
    std::sort(ordered.begin(), ordered.end());
    bool all_passed = true;
    // Every passing pack is collected, also after a failing one: the hash verification skips them.
    for (const auto& [name, time] : ordered) {
        if (has_time(env.paths.PACKS_DIR / (name + ".tw"), time))
            checked_packs.insert(name);
        else
            all_passed = false;
    }
    log()->info("checked_packs ({}): {}", checked_packs.size(), render(checked_packs));
    return all_passed;
}

bool check_game_dir(const VerifyEnv& env, const TimedNames& game_dir_list)
{
    if (game_dir_list.empty()) {
        log()->warn("Empty game_dir_list: {}", render(game_dir_list));
        return false;
    }
    const GameDirTargets targets(env.paths);
    platform::FolderFileTimes times;
    // Stops at the first mismatch, unlike the pack check, because nothing is collected here and
    // one mismatch already decides the result.
    return std::all_of(game_dir_list.begin(), game_dir_list.end(), [&](const auto& entry) {
        const auto path = targets.game_dir_path(entry.first);
        if (!path)
            return false;
        const auto time = times.regular_file_mtime_ns(*path);
        return time && *time == entry.second;
    });
}

} // namespace

bool quick_verify(const VerifyEnv& env, std::set<std::string>& checked_packs)
{
    log()->info("quick_verify");
    const auto value = common::decrypt(env.paths.USER_PACKS_INFO_PATH);
    const auto info = value ? decode_user_pack_info(*value) : std::nullopt;
    if (!info)
        return false;
    // Set before the version is judged, so the downloads have the recorded version even when this
    // pass then returns false.
    env.downloads.set_game_version(info->version, info->timestamp);
    if (is_empty_version(info->version) || !env.server.is_last_game_version(info->version))
        return false;
    if (!check_packs_dir(env, info->packs_list, checked_packs))
        return false;
    // A mismatch here does not fail the pass: extract_gamedir runs, the record is written again
    // with the same version and packs, and the result is still true.
    if (!check_game_dir(env, info->game_dir_list)) {
        extract_gamedir(env.paths, env.stop);
        write_user_pack_info(env, info->version, info->packs_list, {});
    }
    return true;
}

bool recorded_packs_missing(const config::Paths& paths)
{
    const auto value = common::decrypt(paths.USER_PACKS_INFO_PATH);
    const auto info = value ? decode_user_pack_info(*value) : std::nullopt;
    if (!info || info->packs_list.empty()) {
        log()->warn("recorded_packs_missing: no record of installed packs");
        return true;
    }
    std::vector<std::string> missing;
    for (const auto& [name, time] : info->packs_list) {
        std::error_code ec;
        // With the error code overload a failed lookup does not throw; it yields false and the
        // pack counts as missing.
        if (!fs::is_regular_file(paths.PACKS_DIR / (name + ".tw"), ec))
            missing.push_back(name);
    }
    if (!missing.empty())
        log()->warn("recorded_packs_missing: {}", render(missing));
    return !missing.empty();
}

bool verify_game_integrity(const VerifyEnv& env, const ProgressCallback& callback_progress, bool is_force)
{
    log()->info("verify_game_integrity. callback_progress: {}, is_force: {}",
                callback_progress ? "<function>" : "None", render(is_force));
    // A patch cut short by a kill or a close is finished first: judged half-written, its pack would
    // match no version and be downloaded whole.
    game_updater::resume_interrupted_patches(env.paths, env.stop);
    std::set<std::string> checked_packs;
    if (!is_force && quick_verify(env, checked_packs))
        return true;
    // When forced, the set is still empty and is_force arrives as read_every_byte, so no pack is
    // skipped and no remembered digest is used.
    return hash_verify(env, callback_progress, checked_packs, is_force);
}

} // namespace tw::main_utils
