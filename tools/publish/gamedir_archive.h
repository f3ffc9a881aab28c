// The game folder pack: a zip archive of the folder's files with names relative to it.
#pragma once

#include <filesystem>

namespace tw::publish {

// Writes the archive with its entries sorted by name and a fixed modification time, so that an
// unchanged folder gives a byte-identical archive (and no patch) in the next release. Folders get
// entries of their own, ending with "/". Throws PublishError.
void write_gamedir_archive(const std::filesystem::path& folder, const std::filesystem::path& archive);

} // namespace tw::publish
