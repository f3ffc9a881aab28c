// Checking a release with the launcher's readers: zip extraction and in-place patching.
#include "release_check.h"

#include "console.h"
#include "core/common/zip.h"
#include "core/patch/patch_file.h"
#include "file_ops.h"
#include "publish_error.h"
#include "server_tree.h"

#include <fmt/format.h>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// Extracts the archive into a fresh folder and gives the path of `name` in it.
fs::path extract_one(const fs::path& archive, const std::string& name, const fs::path& folder)
{
    // The folder is emptied first: a file left from the previous patch or pack could otherwise
    // pass for the content of this archive.
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    try {
        common::extract_zip(archive, folder);
    } catch (const std::exception& failure) {
        throw PublishError(fmt::format("Cannot extract {}: {}", archive.string(), failure.what()));
    }
    const fs::path file = folder / name;
    // An archive may extract without error and still lack the expected entry, so the name is
    // checked separately.
    if (!fs::is_regular_file(file, error))
        throw PublishError(fmt::format("{} does not hold {}", archive.string(), name));
    return file;
}

// Compares the MD5 of the extracted "<pack>.tw" with the one in the pack list, which proves the
// archive rather than the content file it was made from.
void check_pack_archive(const fs::path& tree, const std::string& pack, const std::string& pack_md5,
                        const fs::path& work_dir)
{
    const fs::path file =
        extract_one(archive_path(tree, pack_entry(pack)), pack + ".tw", work_dir / "archive");
    const std::string md5 = md5_of(file);
    if (md5 != pack_md5)
        throw PublishError(
            fmt::format("The archive of pack {} gives MD5 {}, the pack list says {}", pack, md5, pack_md5));
    fs::remove_all(work_dir / "archive");
}

void check_chain(const fs::path& tree, const std::string& pack, const nlohmann::json& info,
                 const fs::path& work_dir)
{
    const nlohmann::json& patches = info.value("patches", nlohmann::json::array());
    std::size_t first = 0;
    std::error_code error;
    // Skips patches whose source is no longer kept. If the source of patch 0 is gone but that of
    // patch 1 exists, checking starts at patch 1, and patch 0 is not applied.
    while (first < patches.size() &&
           !fs::is_regular_file(history_pack_path(tree, pack, patches[first].at("src_pack_md5")), error))
        ++first;
    // Reached with an empty chain, which needs no check, or with patches of which none has a kept
    // source. The latter is an error, as nothing could be verified.
    if (first == patches.size()) {
        if (!patches.empty())
            throw PublishError(fmt::format("No source of pack {}'s patches is kept to check them", pack));
        return;
    }

    const fs::path copy = work_dir / (pack + ".tw");
    // The patcher rewrites its target in place, so it works on a separate copy; patching the
    // history file itself would destroy a source the release has to keep.
    duplicate_file(history_pack_path(tree, pack, patches[first].at("src_pack_md5")), copy);
    for (std::size_t i = first; i < patches.size(); ++i) {
        const std::string label = patches[i].at("from_to");
        const std::string entry = patch_entry(label, pack);
        const std::string patch_name = fmt::format("{}_{}.patch", pack, label);
        const fs::path patch_file = extract_one(archive_path(tree, entry), patch_name, work_dir / "patch");
        say("check: pack {}, patch {} ({} of {})", pack, label, i + 1, patches.size());
        try {
            patch::file_patch_inplace(copy, patch_file);
        } catch (const std::exception& failure) {
            throw PublishError(
                fmt::format("Patch {} of pack {} does not apply: {}", label, pack, failure.what()));
        }
        // Each result must be the source of the following patch, and the last one the published
        // pack. In a chain of three, patch 0 must give the source MD5 of patch 1, patch 1 that of
        // patch 2, and patch 2 the pack's own MD5.
        const std::string expected =
            i + 1 < patches.size() ? patches[i + 1].at("src_pack_md5") : info.at("pack_md5");
        const std::string md5 = md5_of(copy);
        if (md5 != expected)
            throw PublishError(
                fmt::format("Patch {} of pack {} gives MD5 {}, expected {}", label, pack, md5, expected));
    }
    fs::remove_all(work_dir / "patch", error);
    fs::remove(copy, error);
}

} // namespace

// Stops at the first failure by letting the exception through. A pack named in `packs` but absent
// from the pack list makes at() throw.
void check_release(const fs::path& tree, const nlohmann::json& packs_info, const std::set<std::string>& packs,
                   const fs::path& work_dir)
{
    for (const std::string& pack : packs) {
        const nlohmann::json& info = packs_info.at(pack);
        check_pack_archive(tree, pack, info.at("pack_md5"), work_dir);
        check_chain(tree, pack, info, work_dir);
    }
}

} // namespace tw::publish
