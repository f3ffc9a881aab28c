// The game folder archive lands in the root beside the launcher's own files: it may add to the root,
// never replace what belongs to the launcher.
#include "core/verification/gamedir.h"
#include "verification/game_fixture.h"

#include <gtest/gtest.h>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;

TEST(GameDir, EntriesLandingOnTheLaunchersOwnFilesAreRefused)
{
    test::GameRoot game;
    const auto& paths = game.paths();
    const auto relative = [&](const fs::path& path) {
        return path.lexically_relative(paths.ROOT_DIR).generic_string();
    };
    const std::vector<std::string> hostile = {relative(paths.EXE_PATH),
                                              relative(paths.SETTINGS_PATH),
                                              relative(paths.USER_PACKS_INFO_PATH),
                                              relative(paths.LOG_PATH),
                                              relative(paths.LOG_PATH) + ".1",
                                              relative(paths.PACKS_DIR / "world.tw"),
                                              relative(paths.TEMP_DIR / "zip" / "a.zip"),
                                              relative(paths.CA_PATH)};
    std::vector<std::pair<std::string, std::string>> entries = {{"game/client.exe", "client"}};
    for (const auto& name : hostile) {
        EXPECT_TRUE(is_launcher_own(paths, paths.ROOT_DIR / name)) << name;
        entries.emplace_back(name, "hostile");
        fs::create_directories((paths.ROOT_DIR / name).parent_path());
        test::write_file(paths.ROOT_DIR / name, "own");
    }
    test::write_zip(paths.GAMEDIR_PACK_PATH, entries);

    extract_gamedir(paths);

    EXPECT_EQ(test::read_file(paths.ROOT_DIR / "game" / "client.exe"), "client");
    for (const auto& name : hostile) {
        EXPECT_EQ(test::read_file(paths.ROOT_DIR / name), "own") << name;
        EXPECT_EQ(game_dir_path(paths, name), std::nullopt) << name;
    }
    EXPECT_FALSE(is_launcher_own(paths, paths.GAME_DIR / "client.exe"));
    EXPECT_FALSE(is_launcher_own(paths, paths.ROOT_DIR / "readme.txt"));
}

} // namespace
} // namespace tw::main_utils
