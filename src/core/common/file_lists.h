// Listings and sizes of folder trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::common {

// The files of `root_dir` (of its whole tree with `recursive`), folder by folder from the top, each
// folder in the order the file system lists it; only names ending with `extension` when one is given.
// Full paths with `path_from_root`, bare names otherwise. A missing folder gives an empty list.
std::vector<std::filesystem::path> get_files_list(const std::filesystem::path& root_dir,
                                                  bool recursive = false,
                                                  const std::optional<std::string>& extension = std::nullopt,
                                                  bool path_from_root = false);

// Total bytes of all files in the tree; 0 for a missing folder.
std::uint64_t get_directory_size(const std::filesystem::path& root_dir);

} // namespace tw::common
