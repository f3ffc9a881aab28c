// Pack digests remembered where they were made: the update worker knows a pack's MD5 from the bytes it
// wrote, the verification from the bytes it read. Kept with the pack file's identity (size,
// modification time in nanoseconds, volume and file number) in a file of the launcher's own beside the
// record of installed packs, so the next hash verification can take a digest instead of reading the
// pack again, but only while the file is still the one that was hashed.
#pragma once

#include "platform/file_identity.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::common {

// The file's name in the packs folder.
inline constexpr std::string_view PACK_DIGESTS_FILENAME = "pack_digests";

// A digest is trusted only when the file's modification time lies at least this far before the moment
// its identity was taken: a write in the same tick of a coarse file-system clock (Linux's jiffies,
// Windows' timer) would leave the time unchanged, one this much later cannot.
inline constexpr std::int64_t TIME_TICK_MARGIN_NS = 100'000'000;

struct PackDigest
{
    std::string md5;                 // 32 lowercase hexadecimal digits
    platform::FileIdentity identity; // the file as it was hashed
    std::int64_t taken_ns = 0;       // wall clock, Unix epoch, just before the identity was taken
};

using PackDigests = std::map<std::string, PackDigest>; // by pack name

// The file's digests; empty when it is missing, damaged or of another version (that only costs a hash).
PackDigests read_pack_digests(const std::filesystem::path& file);

// Replaces the file in one step (written beside it, then renamed); false with a log line on failure.
bool write_pack_digests(const std::filesystem::path& file, const PackDigests& digests);

// The recorded MD5 of `pack` when the file at `pack_path` is still the one that was hashed: same size,
// modification time and file number, and that time safely before the hash was taken.
std::optional<std::string> recorded_md5(const PackDigests& digests, const std::string& pack,
                                        const std::filesystem::path& pack_path);

// Now, for PackDigest::taken_ns.
std::int64_t wall_clock_ns();

} // namespace tw::common
