// Patches that failed for a reason of their own (a damaged archive or patch file, a delta its source
// does not decode): remembered per pack beside the record of installed packs, so the next plan takes the
// pack's whole archive instead of the same patch again.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tw::common {

// The file's name in the packs folder.
inline constexpr std::string_view FAILED_PATCHES_FILENAME = "failed_patches";

using FailedPatches = std::map<std::string, std::string>; // pack name -> the patch name that failed

// The file's entries; empty when it is missing or damaged (that costs at most one more failed patch).
FailedPatches read_failed_patches(const std::filesystem::path& file);

// Replaces the file in one step, or removes it when nothing is left; false with a log line on failure.
bool write_failed_patches(const std::filesystem::path& file, const FailedPatches& failed);

} // namespace tw::common
