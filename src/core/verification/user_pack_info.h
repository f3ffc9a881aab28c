// The record of installed packs ("user_packs_info"): what the last successful verification saw.
#pragma once

#include "core/records/record_value.h"
#include "core/verification/verification.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::main_utils {

// (name, modification time in nanoseconds since the Unix epoch).
using TimedNames = std::vector<std::pair<std::string, std::int64_t>>;

struct UserPackInfo
{
    common::RecordValue version; // as in the server's pack list: an integer or a text of digits
    TimedNames packs_list;
    TimedNames game_dir_list;
    double timestamp = 0; // seconds since the epoch
};

// Empty versions: none, an empty text, zero.
bool is_empty_version(const common::RecordValue& version);

common::RecordValue encode_user_pack_info(const UserPackInfo& info);
// No value when the value is not such a record.
std::optional<UserPackInfo> decode_user_pack_info(const common::RecordValue& value);

// Writes the record; `packs_list` when not empty, otherwise the times of `relevant_packs`. Every failure
// is logged and deletes the record, so the next verification hashes the packs.
bool write_user_pack_info(const VerifyEnv& env, const common::RecordValue& version,
                          const TimedNames& packs_list, const std::set<std::string>& relevant_packs);

} // namespace tw::main_utils
