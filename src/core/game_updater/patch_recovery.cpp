// Finishing interrupted patches before the verification judges the packs.
#include "core/game_updater/patch_recovery.h"

#include "base/errors.h"
#include "core/common/folders.h"
#include "core/common/zip.h"
#include "core/game_updater/game_updater_log.h"
#include "core/patch/patch_file.h"
#include "core/patch/patch_names.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace tw::game_updater {
namespace {

namespace fs = std::filesystem;
using detail::log;

// Finishes patches that were cut short, working from the journal files they left. Partial pack
// files are removed first, then the journals are collected and handled one by one: each is checked
// against its own file name and its pack, its patch is extracted again, and the patching is
// resumed. How that ends decides whether the journal is kept for another run or dropped.
constexpr std::string_view JOURNAL_DIR = "journal";
constexpr std::string_view JOURNAL_EXTENSION = ".journal";

// The pack name comes from a file name and becomes part of a path, so only ASCII letters, digits
// and underscores pass. Dots and separators fail, as does an empty name.
bool is_word(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

void drop_journal(const fs::path& journal)
{
    // A failed removal is ignored; the journal is then met again by the next run.
    std::error_code ignored;
    fs::remove(journal, ignored);
}

void resume_one(const config::Paths& paths, const fs::path& journal, const std::function<bool()>& stop)
{
    const std::string pack = journal.stem().string();
    const auto info = patch::read_patch_journal(journal);
    const auto pack_path = paths.PACKS_DIR / (pack + ".tw");
    std::error_code error;
    if (!info || !is_word(pack) || !fs::is_regular_file(pack_path, error)) {
        log()->error("Failed resume patch, the journal is damaged or its pack is gone: {}", journal.string());
        drop_journal(journal);
        return;
    }
    // The journal names the patch file; only a name of the patch form may lead to an archive.
    const auto parsed = patch::parse_path(info->patch_name);
    // The parsed patch must equal the whole recorded name, and its pack the journal's own:
    // hud.journal may only lead to a patch of hud.
    if (!parsed.patch || *parsed.patch != info->patch_name || parsed.pack != pack) {
        log()->error("Failed resume patch, the journal names another pack's patch: {}", journal.string());
        drop_journal(journal);
        return;
    }
    const auto archive = paths.ZIP_DIR / (info->patch_name + ".zip");
    const auto patch_path = paths.PATCHES_DIR / info->patch_name;
    log()->info("resume patch: {}, {}, record {} of {}", pack, info->patch_name, info->record,
                info->record_count);
    try {
        common::extract_zip_entry(archive, info->patch_name, paths.PATCHES_DIR, {.stop = stop});
        patch::resume_patch_inplace(pack_path, patch_path, {.journal = journal, .stop_requested = stop});
        log()->info("Resumed patch applied: {}, {}", pack, info->patch_name);
    } catch (const StopRequested& stopped) {
        // A stop keeps the journal, so the next run can take the patch up again.
        log()->info("Resume patch stopped: {}", stopped.what());
    } catch (const OsError& failure) {
        log()->error("Failed resume patch: {}", failure.what());
        // A missing archive or a journal of another patch never gets better; a disk that failed may.
        if (failure.error_number() == 0 || failure.error_number() == ENOENT)
            drop_journal(journal);
    } catch (const std::exception& failure) {
        log()->error("Failed resume patch: {}", failure.what());
        drop_journal(journal);
    }
    // Reached after success, stop and handled failure alike, since each attempt extracts the patch
    // afresh from its archive.
    common::remove_file(patch_path);
}

void remove_partial_packs(const config::Paths& paths)
{
    std::error_code error;
    // Collected before anything is deleted, because changing a folder during its iteration leaves
    // open what the iterator still reports. A folder that cannot be opened yields no items.
    std::vector<fs::path> partial;
    for (const auto& item : fs::directory_iterator(paths.PACKS_DIR, error))
        if (item.path().extension() == common::PARTIAL_SUFFIX)
            partial.push_back(item.path());
    for (const auto& path : partial) {
        log()->warn("Removed partial pack file: {}", path.string());
        fs::remove(path, error);
    }
}

} // namespace

fs::path patch_journal_path(const config::Paths& paths, const std::string& pack)
{
    return paths.TEMP_DIR / JOURNAL_DIR / (pack + std::string(JOURNAL_EXTENSION));
}

void resume_interrupted_patches(const config::Paths& paths, const std::function<bool()>& stop)
{
    // Comes before the folder check, so partial packs are cleared even when no journal folder
    // exists.
    remove_partial_packs(paths);
    const auto folder = paths.TEMP_DIR / JOURNAL_DIR;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return;
    std::vector<fs::path> journals;
    for (const auto& item : fs::directory_iterator(folder, error))
        if (item.path().extension() == JOURNAL_EXTENSION)
            journals.push_back(item.path());
    for (const auto& journal : journals) {
        // The function may be empty, and calling an empty std::function throws. A stop here leaves
        // the remaining journals untouched.
        if (stop && stop())
            return;
        resume_one(paths, journal, stop);
    }
}

} // namespace tw::game_updater
