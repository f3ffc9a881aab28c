// Patches interrupted by a kill, a power loss or a close: where their journals live and how the next
// run finishes them from the archives it already has.
#pragma once

#include "core/config/config.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tw::game_updater {

// The journal of the patch being applied to `pack`: temp/journal/<pack>.journal.
std::filesystem::path patch_journal_path(const config::Paths& paths, const std::string& pack);

// Finishes every patch whose journal is left, from its archive in temp/zip, so each such pack is again a
// version of its chain and the verification can plan patches instead of the whole pack. A patch that
// cannot be finished (its archive gone, its journal damaged or foreign) is logged and its journal
// dropped: the verification then judges the pack by its digest. A failure of the disk keeps the
// journal for the next run. `stop` is asked between records. A pack extraction cut short leaves its
// partial file in packs/ (the pack it was to replace intact); those are removed too.
void resume_interrupted_patches(const config::Paths& paths, const std::function<bool()>& stop = {});

} // namespace tw::game_updater
