// The two verification methods, for the entry point and the tests.
#pragma once

#include "core/verification/verification.h"

#include <set>
#include <string>

namespace tw::main_utils {

// Compares file times with the record. Collects the packs whose times are unchanged in `checked_packs`,
// which the hash verification then skips.
bool quick_verify(const VerifyEnv& env, std::set<std::string>& checked_packs);

// Compares the MD5 of every pack not in `checked_packs` with the server's list and plans the downloads.
// Without `read_every_byte`, a remembered digest (common/pack_digests.h) of a pack file that has not
// changed since stands in for reading it; every digest this pass reads is remembered.
bool hash_verify(const VerifyEnv& env, const ProgressCallback& callback_progress,
                 const std::set<std::string>& checked_packs, bool read_every_byte = false);

} // namespace tw::main_utils
