// What the self-update tests share: a scratch game folder with a launcher stand-in installed under a
// chosen name, and the reading of what a started stand-in recorded.
#pragma once

#include "support/process.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// "Tarnwick Launcher" with this platform's executable suffix.
std::string launcher_filename();
// "Tarnwick Launcher_temp" with this platform's executable suffix.
std::string parked_filename();

class GameFolder
{
public:
    // Copies `exe` into the folder as `name`.
    std::filesystem::path install(const std::filesystem::path& exe, const std::string& name);
    // Runs the installed `name` in the folder; started programs record into recorded_path().
    ProcessResult run(const std::string& name, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) const;
    std::filesystem::path recorded_path() const { return m_root / "recorded.txt"; }
    const std::filesystem::path& path() const { return m_root.path(); }
    std::filesystem::path operator/(const std::string& name) const { return m_root / name; }

private:
    ScratchDir m_root;
};

// The lines a started recorder wrote, once its file exists (it is written whole); fails the test
// when none appears within a minute.
std::vector<std::string> wait_for_recorded(const std::filesystem::path& path);

// The lines of `text` that begin with `prefix`, without it.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix);

bool is_executable(const std::filesystem::path& path);

} // namespace tw::test
