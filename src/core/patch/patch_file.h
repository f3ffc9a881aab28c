// Patch files: a chunked container of VCDIFF deltas applied to a pack file in place.
#pragma once

#include "base/errors.h"
#include "core/patch/vcdiff_decoder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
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
    // Where the record being written is kept until the pack holds it: an undo copy of the bytes it
    // overwrites and the records done so far, on the disk before the pack is touched. A kill or a power
    // loss then costs no more than this patch: resume_patch_inplace finishes it. Empty: no journal, and
    // a failure leaves the pack as far as it got.
    std::filesystem::path journal;
    // Asked after each record the pack holds for good (with a journal only); true ends the patch there
    // with tw::StopRequested, the journal kept for resume_patch_inplace.
    std::function<bool()> stop_requested;
    // Hears the patched pack's MD5, hashed from the records' pieces as they are decoded (on a thread of
    // its own, so the pack is not read again for it). Not called when the patch took up a journal: the
    // records done before were not decoded by this run.
    std::function<void(const std::string& md5)> patched_md5;
};

// A journal that belongs to another patch file, or to a pack other than the one it was interrupted on
// (a pack replaced since). Raised before the pack is touched: the journal cannot finish anything here.
class PatchJournalMismatch : public OsError
{
public:
    using OsError::OsError;
};

// What a journal left by an interrupted patch says.
struct PatchJournalInfo
{
    std::string patch_name;   // the patch file's name when the journal was written
    std::uint64_t record = 0; // the record being written (record_count + 1: all written)
    std::uint64_t record_count = 0;
};

// The unsigned integer held in 8 little-endian bytes.
std::uint64_t decode_int64(std::span<const std::uint8_t, 8> bytes);

// Applies the patch file to the pack file in place and returns true. Fails with tw::OsError
// "Failed patch file: {}" on a file error, a wrong magic or a patch file shorter than its records
// claim, and with PatchDecodeError "Failed patch file: {}" on a delta that does not decode. A failure
// leaves the pack as far as it got: records already applied stay written; with a journal, the record
// being written can be put back and the patch finished by resume_patch_inplace.
bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path);
bool file_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                        const PatchOptions& options);

// The journal's header; no value when there is no journal or it is damaged (a journal is written to
// another name and renamed into place, so a damaged one is the disk's fault, not an interrupted write).
std::optional<PatchJournalInfo> read_patch_journal(const std::filesystem::path& journal);

// Finishes the patch that `options.journal` belongs to: puts back the bytes of the record that was being
// written from the undo copy, then applies that record and the rest, and removes the journal. Fails as
// file_patch_inplace does, with tw::OsError when the journal is missing or damaged, and with
// PatchJournalMismatch when it belongs to another patch file or the pack is no longer the one it was
// interrupted on, or the journal is of an older launcher that kept no record of the pack (the pack is
// left untouched then).
bool resume_patch_inplace(const std::filesystem::path& path, const std::filesystem::path& patch_path,
                          const PatchOptions& options);

} // namespace tw::patch
