// Patch files: a chunked container of VCDIFF deltas applied to a pack file in place.
#pragma once

#include "core/patch/vcdiff_decoder.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

namespace tw::patch {

// Bytes 0 to 5 of a patch file; bytes 6 and 7 are not examined.
inline constexpr std::string_view MAGIC = "VCDIFF";
// The longest source window of one record; the pack is read in windows of this size.
inline constexpr std::uint64_t CHUNK_SIZE = 67108864;

// A record whose delta does not decode. The file system did its job, so this is not a tw::OsError.
class PatchDecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PatchOptions
{
    std::uint64_t chunk_size = CHUNK_SIZE;
    DecodeLimits limits;                                                     // per record
    std::uint64_t max_pack_size = std::numeric_limits<std::uint64_t>::max(); // the patched pack's length
};

// The unsigned integer held in 8 little-endian bytes.
std::uint64_t decode_int64(std::span<const std::uint8_t, 8> bytes);

// Applies the patch file to the pack file in place and returns true. Fails with tw::OsError
// "Failed patch file: {}" on a file error, a wrong magic or a patch file shorter than its records
// claim, and with PatchDecodeError "Failed patch file: {}" on a delta that does not decode. A failure
// leaves the pack as far as it got: records already applied stay written, nothing is rolled back.
bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path);
bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                        const PatchOptions& options);

} // namespace tw::patch
