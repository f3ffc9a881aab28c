/*
 * Compares an updated game root with what the release fixture published, and reads counts from the
 * update's output and log. The main check goes from the published pack list to the files on disk,
 * then to the install record, which the command-line tool decodes to JSON, and last to the game
 * client. The patch count finds its log through the file search.
 */
#include "e2e/install_checks.h"

#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The version may be a JSON string or a number: 2 and "2" both give "2", so the caller compares
// plain text.
std::string version_text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::to_string(value.get<long long>());
}

} // namespace

void expect_installed(const ReleaseFixture& releases, const fs::path& root, int version)
{
    const json packs_info = releases.packs_info();
    for (const auto& [pack, info] : packs_info.items()) {
        const fs::path file = root / "packs" / (pack + ".tw");
        // ASSERT_ leaves this function only, so the calling test runs on after a missing pack.
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(md5sum(file), info.at("pack_md5").get<std::string>()) << pack;
    }

    const auto decoded = run_process(
        {TW_CLI_EXE, "record", "decode", (root / "packs" / "user_packs_info").string()}, ProcessOptions{});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    const json record = json::parse(decoded.out);
    EXPECT_EQ(version_text(record.at("version")), std::to_string(version));
    std::set<std::string> recorded;
    for (const auto& pair : record.at("packs_list"))
        recorded.insert(pair.at(0).get<std::string>());
    std::set<std::string> published;
    for (const auto& [pack, info] : packs_info.items())
        published.insert(pack);
    // Comparing whole sets makes a recorded but unpublished pack fail as well as a missing one.
    EXPECT_EQ(recorded, published);
    std::set<std::string> game_files;
    for (const auto& pair : record.at("game_dir_list"))
        game_files.insert(pair.at(0).get<std::string>());
    EXPECT_TRUE(game_files.contains("game/x64/start_protected_game.exe"));

    // The game client of this release, as published (the bootstrapper stand-in names its version).
    const fs::path game = root / "game" / "x64" / "start_protected_game.exe";
    ASSERT_TRUE(fs::exists(game));
    EXPECT_EQ(read_file(game),
              read_file(releases.content(version) / "gamedir" / "game" / "x64" / "start_protected_game.exe"));
}

fs::path find_file(const fs::path& dir, const std::string& name)
{
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.path().filename() == name)
            return item.path();
    return {};
}

int update_rounds(const std::string& output)
{
    int rounds = 0;
    // The newline in the search text keeps out longer state names that start the same.
    for (std::size_t at = output.find("state: UPDATE_GAME\n"); at != std::string::npos;
         at = output.find("state: UPDATE_GAME\n", at + 1))
        ++rounds;
    return rounds;
}

std::map<std::string, int> applied_patches(const fs::path& root)
{
    std::map<std::string, int> applied;
    const fs::path worker_log = find_file(root, "launcher_updater.log");
    if (worker_log.empty())
        return applied;
    std::istringstream log(read_file(worker_log));
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find("last_name: ");
        if (at == std::string::npos)
            continue;
        const auto begin = at + std::string("last_name: ").size();
        // "last_name: a_b.patch | x" gives "a_b.patch" here and "a_b" as the key below. Without "
        // | " the count is huge and substr stops at the line's end.
        const std::string name = line.substr(begin, line.find(" | ", begin) - begin);
        applied[name.substr(0, name.find(".patch"))] += 1;
    }
    return applied;
}

} // namespace tw::test
