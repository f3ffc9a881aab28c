// Demo game content, the same bytes on every run: packs that change from version to version in the
// ways an update meets (a few edits, which become patches; a pack made anew, which is downloaded
// whole; a new pack), and a game folder whose programs run on Linux.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tw::democontent {

inline constexpr int LAST_VERSION = 3;

// Writes version `version` (1..LAST_VERSION) of the content into `out` (created, emptied first):
// "<pack>.tw" files of about `pack_bytes` each and the folder "gamedir/". With `edited_packs` above 0 the
// packs are instead "pack1.tw" to "pack<N>.tw", each edited a little in every version after the first
// (a patch update that touches every pack, for measuring one).
void write_content(const std::filesystem::path& out, int version, std::uint64_t pack_bytes,
                   int edited_packs = 0);

} // namespace tw::democontent
