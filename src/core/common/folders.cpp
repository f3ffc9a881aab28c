// Folder maintenance. Links are removed as links: nothing here deletes what a link points to.
#include "core/common/folders.h"

#include "base/errors.h"
#include "core/common/common_log.h"

#include <algorithm>

namespace tw::common {
namespace {

namespace fs = std::filesystem;
using detail::describe_error;
using detail::log;

// Two names a and b give ['a', 'b'], and an empty list gives [].
std::string quoted_list(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", '" : "'") + names[i] + "'";
    return out + "]";
}

// Missing parents are created too. On return the path is a folder, whether new or already there;
// everything else ends in the exception.
void make_directories(const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    // create_directories reports success for an existing folder but fails on an existing file.
    if (error || !fs::is_directory(path, error))
        throw OsError(error ? error.value() : EEXIST,
                      "Failed make directory: " +
                          describe_error(error ? error : std::make_error_code(std::errc::file_exists), path),
                      path.string());
}

// Removes one entry: a folder with its content, anything else (a link included) by itself.
std::error_code remove_entry(const fs::path& path)
{
    std::error_code error;
    // symlink_status looks at the entry itself and does not follow it. A link to a folder is thus
    // not a directory here and goes through the plain remove below, leaving its target alone.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error)
        return error;
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    return error;
}

// The paths are collected before the callers delete anything, so no iterator runs over a folder
// while it changes. A folder that cannot be read gives an empty or partial list without an error.
std::vector<fs::path> entries_of(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// A folder that cannot be read counts as not empty, so clear_directory does not report success for
// one it could not look into.
bool is_empty_folder(const fs::path& folder)
{
    std::error_code error;
    return fs::is_empty(folder, error) && !error;
}

// A file (or link) in the way is deleted first; a failure to delete it shows as the creation's failure.
void replace_by_folder(const fs::path& path)
{
    std::error_code error;
    // Checked without following links, so a link whose target is gone is found and removed as
    // well. The callers get here only when the path is not a folder.
    if (fs::exists(fs::symlink_status(path, error)))
        remove_entry(path);
    make_directories(path);
}

} // namespace

// The first folder that cannot be created ends the call with an exception; those made before it
// stay, and those after it are not tried.
void try_makedirs(const std::vector<fs::path>& dirs)
{
    std::string listed;
    for (const auto& dir : dirs)
        listed += (listed.empty() ? "" : ", ") + dir.string();
    log()->info("try_makedirs: {}", listed);
    for (const auto& dir : dirs) {
        std::error_code error;
        if (fs::is_directory(dir, error)) {
            log()->warn("directory is already exists: {}", dir.string());
            continue;
        }
        make_directories(dir);
    }
}

bool is_dir(const fs::path& path)
{
    std::error_code error;
    if (fs::is_directory(path, error))
        return true;
    log()->warn("Invalid root_dir: {}", path.string());
    return false;
}

// Links are followed, so a link to a regular file passes, while a folder or a missing path does
// not.
bool is_file(const fs::path& path)
{
    std::error_code error;
    if (fs::is_regular_file(path, error))
        return true;
    log()->warn("Invalid path: {}", path.string());
    return false;
}

// For a link to a file, only the link is deleted: is_file follows it, but remove does not.
bool remove_file(const fs::path& path)
{
    log()->info("remove_file: {}", path.string());
    if (!is_file(path))
        return false;
    std::error_code error;
    // remove gives false with no error when the file vanished after the check above. An error is
    // put in its place, so that this is logged and reported as a failure.
    if (!fs::remove(path, error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) {
        log()->error("Failed remove_file: {}", describe_error(error, path));
        return false;
    }
    return true;
}

// Nothing is rolled back: when the second of three names fails, the first is already gone and the
// third is untouched.
bool remove_from_dir(const fs::path& root_dir, const std::vector<std::string>& listdir)
{
    log()->info("remove_from_dir: {}, {}", root_dir.string(), quoted_list(listdir));
    if (!is_dir(root_dir))
        return false;
    for (const auto& name : listdir) {
        const fs::path path = root_dir / name;
        if (const std::error_code error = remove_entry(path)) {
            log()->error("Failed remove_from_dir: {} | {}", path.string(), describe_error(error, path));
            return false;
        }
    }
    return true;
}

std::optional<bool> clear_directory(const fs::path& root_dir)
{
    log()->info("clear_directory: {}", root_dir.string());
    if (!is_dir(root_dir))
        return std::nullopt;
    for (const auto& path : entries_of(root_dir)) {
        if (const std::error_code error = remove_entry(path))
            log()->error("Failed clear_directory: {} | {}", path.string(), describe_error(error, path));
    }
    // The result comes from looking at the folder again, not from counting failures. An entry that
    // another program adds meanwhile gives false even if every removal succeeded.
    return is_empty_folder(root_dir);
}

// is_dir follows links and remove_entry does not, so for a link to a folder only the link itself
// is removed.
bool remove_directory(const fs::path& root_dir)
{
    log()->info("remove_directory: {}", root_dir.string());
    if (!is_dir(root_dir))
        return false;
    if (const std::error_code error = remove_entry(root_dir)) {
        log()->error("Failed remove_dir: {}", describe_error(error, root_dir));
        return false;
    }
    return true;
}

std::optional<bool> make_clean_dir(const fs::path& dir_path)
{
    log()->info("make_clean_dir: {}", dir_path.string());
    std::error_code error;
    // An existing folder is emptied in place rather than deleted and made again, so the folder
    // itself stays.
    if (fs::is_directory(dir_path, error))
        return clear_directory(dir_path);
    replace_by_folder(dir_path);
    return true;
}

// Only direct entries are compared with `keep_files`. A kept path deeper down does not protect the
// subfolder that holds it, which is removed with its content.
bool clear_directory_keep_files(const fs::path& dir_path, const std::vector<std::string>& keep_files)
{
    log()->info("clear_directory_keep_files: {}", dir_path.string());
    if (!is_dir(dir_path))
        return false;
    for (const auto& path : entries_of(dir_path)) {
        std::error_code error;
        // Made absolute and freed of "." and ".." parts, so /a/./b is compared as /a/b. The
        // strings in `keep_files` must have this same form to match.
        const fs::path absolute = fs::absolute(path, error).lexically_normal();
        if (std::find(keep_files.begin(), keep_files.end(), absolute.string()) != keep_files.end())
            continue;
        // The assignment is intended: it stores the outcome for the message below, replacing
        // whatever fs::absolute left there. A failure is only logged, so the final true does not
        // mean that everything else is gone.
        if ((error = remove_entry(path)))
            log()->error("Failed clear_directory_keep_files: {} | {}", path.string(),
                         describe_error(error, path));
    }
    return true;
}

bool make_clean_dir_keep_files(const fs::path& dir_path, const std::vector<std::string>& keep_files)
{
    log()->info("make_clean_dir_keep_files: {}", dir_path.string());
    std::error_code error;
    if (fs::is_directory(dir_path, error))
        return clear_directory_keep_files(dir_path, keep_files);
    // Only reached when no folder is there, so there is nothing to keep and `keep_files` plays no
    // part.
    replace_by_folder(dir_path);
    return true;
}

} // namespace tw::common
