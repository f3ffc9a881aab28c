/*
 * Checks the paths derived from the launcher's location and the order of the fixed lists. The
 * first tests call the path functions directly with chosen folders. The later ones copy a small
 * probe program into a scratch folder, run it as a process of its own and read back the KEY=value
 * lines it prints, because those paths depend on where the running executable lies.
 */
#include "core/config/config.h"
#include "platform/executable.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Splits at the first equals sign, so a value may contain more of them: "ROOT_DIR=/a=b" gives
// "/a=b". Lines without one are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse_probe(const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

} // namespace

TEST(Config, DataFoldersHangUnderRootAndResourcesUnderApplicationPath)
{
    // The program's folder becomes the root for data, while resources follow the second argument.
    // The two differ here, so a path built on the wrong one shows up.
    const auto p =
        config::make_paths("/games/tw/Tarnwick Launcher", "/opt/tw-resources", "/usr/bin/xdg-open");
    EXPECT_EQ(p.ROOT_DIR, fs::path("/games/tw"));
    EXPECT_EQ(p.EXE_FILENAME, "Tarnwick Launcher");
    // The platform's suffix is appended in the expected value, so the check holds on systems with
    // and without one.
    EXPECT_EQ(p.LAUNCHER_FILENAME, std::string("Tarnwick Launcher") + std::string(platform::EXE_SUFFIX));
    EXPECT_EQ(p.TEMP_FILENAME, std::string("Tarnwick Launcher_temp") + std::string(platform::EXE_SUFFIX));
    EXPECT_EQ(p.LOG_PATH, fs::path("/games/tw/launcher.log"));
    EXPECT_EQ(p.LOG_UPDATER_PATH, fs::path("/games/tw/launcher_updater.log"));
    EXPECT_EQ(p.SETTINGS_PATH, fs::path("/games/tw/settings.ini"));
    EXPECT_EQ(p.USER_PACKS_INFO_PATH, fs::path("/games/tw/packs/user_packs_info"));
    EXPECT_EQ(p.GAMEDIR_PACK_PATH, fs::path("/games/tw/packs/gamedir.tw"));
    EXPECT_EQ(p.ZIP_DIR, fs::path("/games/tw/temp/zip"));
    EXPECT_EQ(p.TORRENTS_DIR, fs::path("/games/tw/temp/torrents"));
    EXPECT_EQ(p.PATCHES_DIR, fs::path("/games/tw/temp/patches"));
    EXPECT_EQ(p.UPDATE_PATH, fs::path("/games/tw/temp/update.exe")); // the server's name, no platform suffix
    EXPECT_EQ(p.DXDIAG_PATH, fs::path("/games/tw/temp/TW_diag/dxdiag.txt"));
    EXPECT_EQ(p.DIAG_ZIP_PATH, fs::path("/games/tw/temp/TW_diag.zip"));
    // The space in the program name becomes an underscore in the pid file's name.
    EXPECT_EQ(p.PIDFILE_FILENAME, "Tarnwick_Launcher.pid");
    EXPECT_EQ(p.RES_DIR, fs::path("/opt/tw-resources/res"));
    EXPECT_EQ(p.FONT_PATH, fs::path("/opt/tw-resources/res/fonts/RobotoCondensed-Regular.ttf"));
    // Only the file name and the folder two levels up are fixed; the name of the folder between
    // them is left open.
    EXPECT_EQ(p.CA_PATH.parent_path().parent_path(), fs::path("/opt/tw-resources"));
    EXPECT_EQ(p.CA_PATH.filename(), "cacert.pem");
    EXPECT_EQ(p.FB_ICON_PATH, fs::path("/opt/tw-resources/res/fb.png"));
}

TEST(Config, UnpackagedProgramFindsResourcesBesideItself)
{
    test::ScratchDir root;
    // A res folder beside the program is enough to make the root the application path.
    fs::create_directories(root / "res");
    EXPECT_EQ(config::resolve_application_path(root.path()), root.path());
}

TEST(Config, FixedListsKeepTheirOrder)
{
    // Locales are chosen by index, as set_locale does in the entry point tests, so moving an entry
    // would change the language an index stands for.
    EXPECT_EQ(config::LOCALE_LIST[0].code, "ru");
    EXPECT_EQ(config::LOCALE_LIST[2].code, "cn");
    EXPECT_EQ(config::RATE_LIST.back(), 5000);
    EXPECT_EQ(config::OLD_GAME_LISTDIR.front(), "chrome_elf.dll");
    EXPECT_EQ(config::OLD_GAME_LISTDIR.back(), "x86");
    EXPECT_EQ(config::LOCALE_ICONS_LIST[4], "login.png");
    EXPECT_EQ(config::CONST::CHUNK_SIZE, 102400);
}

TEST(Config, RootsAreAbsoluteAndResolvedFromAnyWorkingFolderAndThroughLinks)
{
    test::ScratchDir scratch;
    const fs::path real_dir = scratch / "install";
    fs::create_directories(real_dir);
    const fs::path exe = real_dir / "probe";
    fs::copy_file(TW_PATHS_PROBE, exe);
    // The owner needs the execute right to start the copy, whatever mode the original had.
    fs::permissions(exe, fs::perms::owner_all);
    fs::create_directories(scratch / "elsewhere" / "deeper");
    fs::create_symlink(exe, scratch / "elsewhere" / "link-to-probe");
    // The scratch folder may itself lie behind a link, so expected values use the resolved path.
    const fs::path canonical_dir = fs::canonical(real_dir);

    // Relative programs are meant for the working folder picked below: "../install/probe" from
    // elsewhere, and "../link-to-probe" from elsewhere/deeper.
    const std::vector<std::pair<std::string, fs::path>> starts = {
        {"relative path from a sibling folder", "../install/probe"},
        {"through a symbolic link", scratch / "elsewhere" / "link-to-probe"},
        {"relative link from a deeper folder", "../link-to-probe"},
    };
    for (const auto& [what, program] : starts) {
        SCOPED_TRACE(what);
        // The folder is picked by words in the case's description, so rewording a description can
        // change where the probe starts. Only the third case matches and runs in deeper.
        const fs::path cwd =
            what.find("deeper") != std::string::npos || what.find("relative link") != std::string::npos
                ? scratch / "elsewhere" / "deeper"
                : scratch / "elsewhere";
        const auto result = test::run_process({program.string()}, {.working_dir = cwd});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const auto values = parse_probe(result.out);
        // Even when started through link-to-probe, the probe must report the real file's name and
        // folder, not the link's.
        EXPECT_EQ(values.at("EXE_PATH"), (canonical_dir / "probe").string());
        EXPECT_EQ(values.at("EXE_FILENAME"), "probe");
        EXPECT_EQ(values.at("ROOT_DIR"), canonical_dir.string());
        EXPECT_EQ(values.at("LOG_PATH"), (canonical_dir / "launcher.log").string());
    }
}

TEST(Config, ApplicationPathIsRootDirWhenResourcesLieBesideTheExecutable)
{
    test::ScratchDir scratch;
    const fs::path exe = scratch / "probe";
    fs::copy_file(TW_PATHS_PROBE, exe);
    // The folder has to exist before the start, since the probe works out its paths while it runs.
    fs::create_directories(scratch / "res");
    const auto result = test::run_process({exe.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(parse_probe(result.out).at("APPLICATION_PATH"), fs::canonical(scratch.path()).string());
}
