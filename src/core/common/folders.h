// Folder maintenance: creating, emptying and removing folders and files, with the outcome logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tw::common {

// Creates each path that is not a folder, with its missing parents. Throws tw::OsError
// "Failed make directory: ..." when one cannot be created.
void try_makedirs(const std::vector<std::filesystem::path>& dirs);

template <typename... Paths>
requires(sizeof...(Paths) > 0 && (std::is_convertible_v<const Paths&, std::filesystem::path> &&
                                  ...)) void try_makedirs(const Paths&... dirs)
{
    try_makedirs(std::vector<std::filesystem::path>{std::filesystem::path(dirs)...});
}

// True for a folder; otherwise logs a warning and gives false.
bool is_dir(const std::filesystem::path& path);

// True for a file; otherwise logs a warning and gives false.
bool is_file(const std::filesystem::path& path);

// Deletes a file; false (logged) when it is no file or cannot be deleted.
bool remove_file(const std::filesystem::path& path);

// Removes root_dir/<name> for each name in order, folders with their content. Stops at the first
// entry that cannot be removed (a missing one included) and gives false; true when all went.
bool remove_from_dir(const std::filesystem::path& root_dir, const std::vector<std::string>& listdir);

// Removes every entry of the folder, going on past failures: true when it is empty afterwards,
// false when some entry stayed, no value when it is no folder.
std::optional<bool> clear_directory(const std::filesystem::path& root_dir);

// Removes the folder with all its content; false (logged) when it is no folder or cannot be removed.
bool remove_directory(const std::filesystem::path& root_dir);

// Leaves an empty folder at the path: creates it (true), clears an existing folder (the result of
// clear_directory) or replaces a file by it (true). Throws tw::OsError when it cannot be created.
std::optional<bool> make_clean_dir(const std::filesystem::path& dir_path);

// Removes every entry of the folder whose absolute path is not among `keep_files` (compared as
// strings); failures are logged and passed over. False when it is no folder, else true.
bool clear_directory_keep_files(const std::filesystem::path& dir_path,
                                const std::vector<std::string>& keep_files);

// make_clean_dir, clearing with clear_directory_keep_files.
bool make_clean_dir_keep_files(const std::filesystem::path& dir_path,
                               const std::vector<std::string>& keep_files);

} // namespace tw::common
