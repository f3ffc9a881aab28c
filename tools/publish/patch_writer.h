// Patch files: the chunked container of VCDIFF deltas that the launcher applies to a pack in place.
#pragma once

#include "core/patch/patch_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tw::publish {

class XdeltaEncoder;

// Called after each record with the records done and the record count.
using PieceProgress = std::function<void(std::uint64_t done, std::uint64_t count)>;

// Writes the patch that turns `old_pack` into `new_pack`: the new pack cut into pieces of exactly
// `chunk_size` bytes (the last one shorter), piece k encoded against the old pack's window of
// `chunk_size` bytes at the same offset (shorter or empty where the old pack ends). That is how the
// launcher reads its windows, so only the launcher's own chunk size gives a patch it can apply.
// `work_dir` holds the pieces and deltas while they are made. Throws PublishError.
void write_patch_file(const std::filesystem::path& old_pack, const std::filesystem::path& new_pack,
                      const std::filesystem::path& patch, const std::filesystem::path& work_dir,
                      const XdeltaEncoder& encoder, std::uint64_t chunk_size = patch::CHUNK_SIZE,
                      const PieceProgress& progress = {});

} // namespace tw::publish
