// A scratch root folder for the update worker: packs, archives of packs and real xdelta3 patches.
#pragma once

#include "support/scratch_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

class WorkerRoot
{
public:
    WorkerRoot();

    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path pack_path(const std::string& pack) const;
    std::filesystem::path zip_path(const std::string& archive) const;

    void write_pack(const std::string& pack, const std::string& content) const;
    // temp/zip/<pack>.zip holding <pack>.tw.
    void write_pack_archive(const std::string& pack, const std::string& content) const;
    // temp/zip/<pack>_<label>.patch.zip holding the patch file that turns `from` into `to`.
    void write_patch_archive(const std::string& pack, const std::string& label, const std::string& from,
                             const std::string& to) const;

    // temp/zip/<archive> holding exactly these entries, names as they stand (through libzip).
    void write_archive(const std::string& archive,
                       const std::vector<std::pair<std::string, std::string>>& entries) const;
    // temp/zip/<archive> holding one entry per file, each under its base name, even when two share it.
    void
    write_flat_archive(const std::string& archive,
                       const std::vector<std::pair<std::string, std::string>>& base_names_and_contents) const;

    std::string worker_log() const;
    // Waits until the worker's log holds `text`; false after `timeout`.
    bool wait_for_log(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) const;

private:
    ScratchDir m_dir;
};

// Polls `done` until it is true; false after `timeout`.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60));

} // namespace tw::test
