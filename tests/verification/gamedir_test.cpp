// The game folder archive lands in the root beside the launcher's own files: it may add to the root,
// never replace what belongs to the launcher.
#include "core/verification/gamedir.h"
#include "verification/game_fixture.h"

#include <gtest/gtest.h>

#include <set>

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

// Everything the root holds may be code the launcher runs: Qt reads qt.conf beside the executable and
// loads the plugin folder it names, Windows loads DLLs and finds system tools in the application folder
// first. The pack writes below game/ only, and names that Windows reads as another file (case, trailing
// dots and blanks, short names, devices, streams) are refused as written.
TEST(GameDir, OnlyPlainNamesBelowTheGameFolderAreWritten)
{
    test::GameRoot game;
    const auto& paths = game.paths();
    const std::vector<std::string> hostile = {
        "qt.conf",
        "p/platforms/libqxcb.so",
        "game/../qt.conf",
        "game/../p/platforms/qwindows.dll",
        "./qt.conf",
        "/game/client2.exe",
        "C:/game/client2.exe",
        "\\\\server/share/game/client2.exe",
        "version.dll",
        "uxtheme.dll",
        "ping.exe",
        "tracert.exe",
        "cmd.exe",
        "SETTINGS.INI",
        "settings.ini.",
        "settings.ini ",
        "certs./cacert.pem",
        "TARNWI~1.EXE",
        "readme.txt",
        "NUL",
        "COM1",
        "Game/client2.exe",
        "GAME/client2.exe",
        "game./client2.exe",
        "game /client2.exe",
        "game",
        "game/NUL",
        "game/nul.txt",
        "game/COM1.dll",
        "game/lpt9",
        "game/CONOUT$",
        "game/x64/AUX .txt",
        "game/client.exe:payload",
        "game/client.exe::$DATA",
        "game/CLIENT~1.EXE",
        "game/x64./a.dll",
        "game/x64 /a.dll",
        "game/a.dll.",
        "game/a.dll ",
        "game/a|b",
        "game/a?b",
        "game/a*b",
        "game/a<b",
        "game/a\"b",
        "game//a.dll",
        "game/./a.dll",
        "game/x/../a.dll",
        "game/tab\tname",
    };
    const std::vector<std::string> plain = {"game/client.exe",
                                            "game/x64/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe",
                                            "game/data/a~b.txt",
                                            "game/data/name with blanks.txt",
                                            "game/data/\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82.txt",
                                            "game/console.txt",
                                            "game/COM10",
                                            "game/.hidden"};
    test::write_file(paths.SETTINGS_PATH, "own");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& name : plain)
        entries.emplace_back(name, "plain " + name);
    for (const auto& name : hostile)
        entries.emplace_back(name, "hostile");
    test::write_zip(paths.GAMEDIR_PACK_PATH, entries);

    extract_gamedir(paths);

    for (const auto& name : plain) {
        EXPECT_TRUE(is_game_entry(name)) << name;
        const auto target = game_dir_path(paths, name);
        ASSERT_TRUE(target) << name;
        EXPECT_EQ(test::read_file(*target), "plain " + name);
    }
    for (const auto& name : hostile) {
        EXPECT_FALSE(is_game_entry(name)) << name;
        EXPECT_EQ(game_dir_path(paths, name), std::nullopt) << name;
    }
    EXPECT_EQ(test::read_file(paths.SETTINGS_PATH), "own");
    // Nothing but game/, the launcher's settings and its packs folder is in the root.
    std::set<std::string> root_names;
    for (const auto& item : fs::directory_iterator(paths.ROOT_DIR))
        root_names.insert(item.path().filename().string());
    for (const auto& name : root_names)
        EXPECT_TRUE(name == "game" || name == "packs" || name == paths.SETTINGS_PATH.filename().string() ||
                    is_launcher_own(paths, paths.ROOT_DIR / name))
            << name;
    // Below game/, only the plain entries.
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(paths.GAME_DIR))
        files += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, plain.size());
}

} // namespace
} // namespace tw::main_utils
