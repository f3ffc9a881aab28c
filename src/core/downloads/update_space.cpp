// Space planning of an update from the sizes of its archives and what the disk holds already.
#include "core/downloads/update_space.h"

#include "core/patch/patch_names.h"

#include <algorithm>
#include <system_error>

namespace tw::download_manager {

namespace {

constexpr std::int64_t MIB = 1048576;

std::int64_t size_on_disk(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The room left on the file system that holds `folder`, asked of its nearest existing ancestor.
std::int64_t available(std::filesystem::path folder)
{
    std::error_code error;
    folder = std::filesystem::absolute(folder, error);
    while (!folder.empty() && !std::filesystem::exists(folder, error)) {
        if (folder == folder.parent_path())
            return -1;
        folder = folder.parent_path();
    }
    const auto space = std::filesystem::space(folder, error);
    return error ? -1 : static_cast<std::int64_t>(space.available);
}

std::int64_t round_up_mb(std::int64_t bytes)
{
    return (std::max<std::int64_t>(bytes, 0) + MIB - 1) / MIB;
}

} // namespace

std::int64_t UpdateSpace::download_mb() const
{
    return round_up_mb(download_bytes);
}

std::int64_t UpdateSpace::disk_mb() const
{
    return round_up_mb(disk_bytes);
}

std::int64_t UpdateSpace::free_mb() const
{
    return std::max<std::int64_t>(free_bytes, 0) / MIB;
}

UpdateSpace measure_update_space(const std::vector<std::string>& file_list,
                                 const std::map<std::string, std::int64_t>& archive_sizes,
                                 const std::filesystem::path& zip_dir, const std::filesystem::path& packs_dir,
                                 bool keeps_archives)
{
    UpdateSpace space;
    // The worker takes the archives one at a time, and a whole pack is written in full beside the
    // installed one before it replaces it. So the disk holds, at its fullest, every growth done so far
    // plus one pack's whole new copy next to its old one: the shared part of the largest replacement.
    std::int64_t largest_overlap = 0;
    for (const auto& entry : file_list) {
        const std::string archive = std::filesystem::path(entry).filename().string() + ".zip";
        const auto found = archive_sizes.find(archive);
        const std::int64_t size = found == archive_sizes.end() ? 0 : std::max<std::int64_t>(found->second, 0);
        const std::int64_t present = keeps_archives ? std::min(size_on_disk(zip_dir / archive), size) : 0;
        space.download_bytes += size - present;
        space.disk_bytes += size - present;
        const auto parsed = patch::parse_path(archive);
        if (parsed.patch) {
            space.disk_bytes += size; // extracted beside the pack while it is applied
        } else {
            const std::int64_t installed = size_on_disk(packs_dir / (parsed.pack + ".tw"));
            space.disk_bytes += std::max<std::int64_t>(size - installed, 0);
            largest_overlap = std::max(largest_overlap, std::min(size, installed));
        }
    }
    space.disk_bytes += largest_overlap;
    // Archives and packs usually share one disk; when they do not, the smaller room decides.
    const std::int64_t zip_free = available(zip_dir);
    const std::int64_t packs_free = available(packs_dir);
    space.free_bytes = zip_free < 0 ? packs_free : packs_free < 0 ? zip_free : std::min(zip_free, packs_free);
    return space;
}

} // namespace tw::download_manager
