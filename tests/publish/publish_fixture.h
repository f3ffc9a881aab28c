// Material for the publishing tests: content folders, runs of the real tarnwick-publish, and a game
// root that the launcher's own verification and patcher bring up to date from a published tree.
#pragma once

#include "core/verification/verification.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw::test {

// Bytes that do not compress, so that archive sizes follow content sizes.
std::string random_bytes(std::size_t size, unsigned seed);

// A content folder: "<pack>.tw" files and gamedir/ files, by name relative to the folder.
struct ContentLayout
{
    std::map<std::string, std::string> packs;
    std::map<std::string, std::string> gamedir_files;
};
void write_content(const std::filesystem::path& dir, const ContentLayout& layout);

// Runs tarnwick-publish with `args`; `env` is added to its environment.
ProcessResult run_publish(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});

nlohmann::json read_packs_info(const std::filesystem::path& tree);
std::string md5_of_text(const std::string& text);
std::string md5_of_file(const std::filesystem::path& file);

// Every file below `dir` with its content, by relative name: a tree's state to compare before and after.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// A launcher's root folder updated from a tree the way the launcher does it: verification against the
// tree's pack list, whole packs extracted, patches applied in place.
class GameInstall
{
public:
    GameInstall();

    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path pack_path(const std::string& pack) const;

    // Runs the forced verification against the tree; gives the download list (empty: up to date).
    std::vector<std::string> verify(const std::filesystem::path& tree);
    // Verifies, then downloads from the tree and applies every entry; gives the entries applied.
    std::vector<std::string> update(const std::filesystem::path& tree);

private:
    ScratchDir m_dir;
    config::Paths m_paths;
};

} // namespace tw::test
