// Folder walks: top-down, never into linked folders, unreadable folders passed over.
#include "core/common/file_lists.h"

namespace tw::common {
namespace {

namespace fs = std::filesystem;

// Calls `on_file(folder, entry)` for every non-folder entry of `folder`, then walks its subfolders.
template <typename OnFile> void walk(const fs::path& folder, bool recursive, OnFile&& on_file)
{
    std::error_code error;
    std::vector<fs::path> subfolders;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // A link to a folder is neither listed as a file nor walked into, so no walk can loop.
        if (it->is_directory(ignored)) {
            if (!it->is_symlink(ignored))
                subfolders.push_back(it->path());
            continue;
        }
        on_file(*it);
    }
    if (!recursive)
        return;
    for (const auto& subfolder : subfolders)
        walk(subfolder, recursive, on_file);
}

bool ends_with(const fs::path::string_type& text, const fs::path::string_type& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::vector<fs::path> get_files_list(const fs::path& root_dir, bool recursive,
                                     const std::optional<std::string>& extension, bool path_from_root)
{
    const fs::path::string_type suffix = extension ? fs::path(*extension).native() : fs::path::string_type();
    std::vector<fs::path> files;
    walk(root_dir, recursive, [&](const fs::directory_entry& entry) {
        const fs::path name = entry.path().filename();
        if (ends_with(name.native(), suffix))
            files.push_back(path_from_root ? entry.path() : name);
    });
    return files;
}

std::uint64_t get_directory_size(const fs::path& root_dir)
{
    std::uint64_t total = 0;
    walk(root_dir, true, [&](const fs::directory_entry& entry) {
        std::error_code error;
        const auto size = entry.file_size(error);
        if (!error)
            total += size;
    });
    return total;
}

} // namespace tw::common
