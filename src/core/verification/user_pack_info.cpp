// Reading and writing the record of installed packs.
#include "core/verification/user_pack_info.h"

#include "core/common/folders.h"
#include "core/common/zip.h"
#include "core/records/record_file.h"
#include "core/verification/file_times.h"
#include "core/verification/gamedir.h"
#include "core/verification/verification_log.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using common::RecordList;
using common::RecordMap;
using common::RecordValue;
using detail::render;

auto log()
{
    return detail::verification_log();
}

// Each pair becomes a two-element list, name first and time second, in the order given.
// decode_names relies on that layout.
RecordValue encode_names(const TimedNames& names)
{
    RecordList list;
    for (const auto& [name, time] : names)
        list.push_back(RecordList{name, time});
    return list;
}

// All or nothing: a single item that is not a text and an integer rejects the whole list. A null
// `value`, which member() gives for a missing key, also yields no value, whereas an empty list
// decodes to an empty TimedNames.
std::optional<TimedNames> decode_names(const RecordValue* value)
{
    const auto* list = value ? value->get_if<RecordList>() : nullptr;
    if (!list)
        return std::nullopt;
    TimedNames names;
    for (const auto& item : *list) {
        const auto* pair = item.get_if<RecordList>();
        if (!pair || pair->size() != 2)
            return std::nullopt;
        const auto* name = (*pair)[0].get_if<std::string>();
        const auto* time = (*pair)[1].get_if<std::int64_t>();
        if (!name || !time)
            return std::nullopt;
        names.emplace_back(*name, *time);
    }
    return names;
}

// The pointer leads into `map` and holds only while the map lives unchanged.
const RecordValue* member(const RecordMap& map, const char* key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Only the last path component is compared, so a listed name is left out in whatever folder it
// lies.
bool is_excluded(const fs::path& name)
{
    const auto base = name.filename().string();
    return std::find(config::EXCLUSION_FILES.begin(), config::EXCLUSION_FILES.end(), base) !=
           config::EXCLUSION_FILES.end();
}

// A list from the caller is taken as it is, without looking at the disk. hash_verify passes an
// empty one, so there the times are read from the pack files. The set yields the names sorted,
// which keeps the order the same from run to run for the comparison in try_write.
std::optional<TimedNames> get_packs_list(const VerifyEnv& env, const TimedNames& packs_list,
                                         const std::set<std::string>& relevant_packs)
{
    log()->info("get_packs_list");
    if (!packs_list.empty())
        return packs_list;
    if (relevant_packs.empty()) {
        log()->error("Invalid relevant_packs: {}", render(relevant_packs));
        return std::nullopt;
    }
    TimedNames out;
    for (const auto& pack : relevant_packs) {
        const auto path = env.paths.PACKS_DIR / (pack + ".tw");
        const auto time = modification_time(path);
        // One pack without a time fails the whole list, so no record is made that silently lacks a
        // pack.
        if (!time) {
            log()->error("Invalid pack_path: {}", path.string());
            return std::nullopt;
        }
        out.emplace_back(pack, *time);
    }
    if (out.empty()) {
        log()->error("Invalid packs_list: {}", render(out));
        return std::nullopt;
    }
    return out;
}

// Pairs the entry names, in archive order, with the times of the extracted files on disk, not with
// times from the archive. The pack must therefore have been extracted before, as hash_verify does.
std::optional<TimedNames> get_game_dir_list(const VerifyEnv& env)
{
    log()->info("get_game_dir_list");
    TimedNames out;
    const GameDirTargets targets(env.paths);
    for (const auto& entry : common::get_zip_files_list(env.paths.GAMEDIR_PACK_PATH)) {
        const auto path = targets.game_dir_path(entry);
        // Entries that the extraction does not place, and excluded file names, are left out, so
        // neither their absence nor a new time affects the record.
        if (!path || is_excluded(*path))
            continue;
        const auto time = modification_time(*path);
        std::error_code ec;
        // A folder that gives no time is passed over; anything else without a time is a missing or
        // unreadable file and fails the list below.
        if (!time && fs::is_directory(*path, ec))
            continue;
        if (!time) {
            log()->error("Invalid path: {}", path->string());
            return std::nullopt;
        }
        out.emplace_back(entry, *time);
    }
    if (out.empty()) {
        log()->error("Invalid game_dir_list: {}", render(out));
        return std::nullopt;
    }
    return out;
}

// Builds both lists before touching the record, so a failure in either returns false with the
// stored record still unchanged; write_user_pack_info then removes it.
bool try_write(const VerifyEnv& env, const RecordValue& version, const TimedNames& packs_list,
               const std::set<std::string>& relevant_packs)
{
    if (is_empty_version(version)) {
        log()->error("Invalid version: {}", render(version));
        return false;
    }
    auto packs = get_packs_list(env, packs_list, relevant_packs);
    if (!packs)
        return false;
    auto game_dir = get_game_dir_list(env);
    if (!game_dir)
        return false;
    // A check that found the game as recorded installed nothing: the record and its time stay, so the
    // settings window's "updated" time keeps naming the last real change of the game.
    if (const auto stored = common::decrypt(env.paths.USER_PACKS_INFO_PATH)) {
        // The lists are compared element by element, order included: one file whose time differs
        // by a nanosecond is enough for a new record. A stored value that does not decode is
        // simply replaced.
        if (const auto info = decode_user_pack_info(*stored); info && info->version == version &&
                                                              info->packs_list == *packs &&
                                                              info->game_dir_list == *game_dir) {
            log()->info("write_user_pack_info: the record already holds these packs");
            // The stored time is handed on here, not the present one.
            env.downloads.set_game_version(version, info->timestamp);
            return true;
        }
    }
    // Seconds with a fraction, kept as a double because decode_user_pack_info accepts no other
    // kind.
    const double timestamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    env.downloads.set_game_version(version, timestamp);
    return common::encrypt(
        env.paths.USER_PACKS_INFO_PATH,
        encode_user_pack_info({version, std::move(*packs), std::move(*game_dir), timestamp}));
}

} // namespace

// The integer 0 is empty but the text "0" is not, as a text is judged by its length alone. Kinds
// other than text, integer and none count as not empty.
bool is_empty_version(const RecordValue& version)
{
    if (const auto* text = version.get_if<std::string>())
        return text->empty();
    if (const auto* number = version.get_if<std::int64_t>())
        return *number == 0;
    return version.is_none();
}

// The keys and value kinds here are those decode_user_pack_info looks for; a change to one needs
// the same change in the other.
RecordValue encode_user_pack_info(const UserPackInfo& info)
{
    return RecordMap{{"version", info.version},
                     {"packs_list", encode_names(info.packs_list)},
                     {"game_dir_list", encode_names(info.game_dir_list)},
                     {"timestamp", info.timestamp}};
}

std::optional<UserPackInfo> decode_user_pack_info(const RecordValue& value)
{
    const auto* map = value.get_if<RecordMap>();
    if (!map)
        return std::nullopt;
    UserPackInfo info;
    // A missing version is tolerated and stays at its default, while a missing list or timestamp
    // rejects the record below.
    if (const auto* version = member(*map, "version"))
        info.version = *version;
    const auto packs = decode_names(member(*map, "packs_list"));
    const auto game_dir = decode_names(member(*map, "game_dir_list"));
    const auto* timestamp = member(*map, "timestamp");
    if (!packs || !game_dir || !timestamp || !timestamp->get_if<double>())
        return std::nullopt;
    info.packs_list = *packs;
    info.game_dir_list = *game_dir;
    info.timestamp = *timestamp->get_if<double>();
    return info;
}

bool write_user_pack_info(const VerifyEnv& env, const RecordValue& version, const TimedNames& packs_list,
                          const std::set<std::string>& relevant_packs)
{
    log()->info("write_user_pack_info. version: {}, packs_list: {}, relevant_packs: {}", render(version),
                render(packs_list), render(relevant_packs));
    if (try_write(env, version, packs_list, relevant_packs))
        return true;
    log()->error("Failed write_user_pack_info");
    std::error_code ec;
    // When the existence test itself fails, `ec` takes the error, the result is false and no
    // removal is tried.
    if (fs::exists(env.paths.USER_PACKS_INFO_PATH, ec))
        common::remove_file(env.paths.USER_PACKS_INFO_PATH);
    return false;
}

} // namespace tw::main_utils
