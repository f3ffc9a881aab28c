// Fixed values of the launcher: identity, languages, rates, constants, command-line keys, paths.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tw::config {

inline constexpr std::string_view LAUNCHER_NAME = "Tarnwick Launcher";
inline constexpr std::string_view LAUNCHER_VERSION = "1.0.2.127";
#ifdef TARNWICK_DEBUG_MODE
inline constexpr bool DEBUG_MODE = true;
#else
inline constexpr bool DEBUG_MODE = false;
#endif

struct Locale
{
    std::string_view code;
    std::string_view name;
};
// The index into this list is a language's identity everywhere.
inline constexpr std::array<Locale, 3> LOCALE_LIST = {{
    {"ru", "Русский (Russian)"},
    {"en", "English (Английский)"},
    {"cn", "Chinese"},
}};

// Kilobytes per second; 0 is no limit.
inline constexpr std::array<int, 10> RATE_LIST = {0, 16, 32, 64, 128, 256, 512, 1000, 2000, 5000};

namespace CONST {
inline constexpr std::int64_t KB = 1024;
inline constexpr std::int64_t MB = 1048576;
inline constexpr std::int64_t CHUNK_SIZE = 100 * KB;
inline constexpr int CHECK_SERVER_PATCH_TIMEOUT = 5; // seconds
inline constexpr int MESSAGEBOX_TIMEOUT = 6;         // seconds
} // namespace CONST

namespace KEY {
inline constexpr std::string_view EXTRACT_UPDATE = "--extract-update";
inline constexpr std::string_view REMOVE_OLD = "--remove-old";
inline constexpr std::string_view RESTARTED = "--restarted";
} // namespace KEY

// Names in the game folder that the game writes itself; never recorded as installed content.
inline constexpr std::array<std::string_view, 4> EXCLUSION_FILES = {"python.log", "twgame.crash_handler.log",
                                                                    "flash_log.txt", "error_log.txt"};

// Left-overs of older clients, deleted from the game folder before its archive is unpacked again.
inline constexpr std::array<std::string_view, 18> OLD_GAME_LISTDIR = {"chrome_elf.dll",
                                                                      "emptyvoip.dll",
                                                                      "fmodex.dll",
                                                                      "fmod_event_net.dll",
                                                                      "icudtl.dat",
                                                                      "libcef.dll",
                                                                      "libEGL.dll",
                                                                      "libGLESv2.dll",
                                                                      "natives_blob.bin",
                                                                      "snapshot_blob.bin",
                                                                      "twgame.crash_handler.exe",
                                                                      "twgame.exe",
                                                                      "twgame.host.exe",
                                                                      "umbra.dll",
                                                                      "v8_context_snapshot.bin",
                                                                      "voip.dll",
                                                                      "x64",
                                                                      "x86"};

// Per-language images, looked up as LOCALES_DIR / code / name.
inline constexpr std::string_view PATCH_IMAGE_NAME = "server_patch.png";
inline constexpr std::string_view SUPPORT_ICON_NAME = "support.png";
inline constexpr std::string_view ACCOUNT_ICON_NAME = "account.png";
inline constexpr std::string_view REGISTR_ICON_NAME = "registr.png";
inline constexpr std::string_view PLAY_ICON_NAME = "login.png";
inline constexpr std::array<std::string_view, 5> LOCALE_ICONS_LIST = {
    PATCH_IMAGE_NAME, SUPPORT_ICON_NAME, ACCOUNT_ICON_NAME, REGISTR_ICON_NAME, PLAY_ICON_NAME};

// Name of the subfolder of the resource root that holds the CA bundle.
inline constexpr std::string_view CA_SUBDIR = "certs";

// Every folder and file the launcher touches. Built once from the executable's location.
struct Paths
{
    using path = std::filesystem::path;

    // The executable.
    path EXE_PATH;
    std::string EXE_FILENAME;
    path ROOT_DIR;
    // Read-only resources; ROOT_DIR when the program runs unpackaged.
    path APPLICATION_PATH;
    path EXPLORER_PATH;

    std::string LAUNCHER_FILENAME;
    path LAUNCHER_PATH;
    std::string TEMP_FILENAME;
    path TEMPLAUNCHER_PATH;
    path PACKS_DIR;
    path GAME_DIR;
    path TEMP_DIR;
    path LOG_PATH;
    path LOG_UPDATER_PATH;
    path SETTINGS_PATH;

    path USER_PACKS_INFO_PATH;
    path GAMEDIR_PACK_PATH;

    path TORRENTS_DIR;
    path ZIP_DIR;
    path PATCHES_DIR;
    std::string UPDATE_FILENAME;
    path UPDATE_PATH;
    path DIAG_DIR;
    path DIAG_ZIP_PATH;
    path DXDIAG_PATH;
    path MSINFO_PATH;

    std::string PIDFILE_FILENAME;
    // One lock per root: the window or tarnwick-cli on its first byte, the update worker on its second,
    // so that two programs never update one root at once.
    path ROOT_LOCK_PATH;

    path CA_PATH;
    path RES_DIR;
    path LOCALES_DIR;
    path FONTS_DIR;
    std::string FONT_FILENAME;
    path FONT_PATH;
    path BACKGROUND_IMAGE_PATH;
    path ICON_PATH;
    path SETTINGS_ICON_PATH;
    path MINIMIZE_ICON_PATH;
    path CLOSE_ICON_PATH;
    path RESUME_ICON_PATH;
    path PAUSE_ICON_PATH;
    path RU_ICON_PATH;
    path EN_ICON_PATH;
    path CN_ICON_PATH;
    path VK_ICON_PATH;
    path TG_ICON_PATH;
    path DISCORD_ICON_PATH;
    path RUTUBE_ICON_PATH;
    path YOUTUBE_ICON_PATH;
    path FB_ICON_PATH;
};

// Builds every path from the executable's absolute path and the resource root. The game's root folder
// is the executable's own unless `root_dir` names another.
Paths make_paths(const std::filesystem::path& exe_path, const std::filesystem::path& application_path,
                 const std::filesystem::path& explorer_path, const std::filesystem::path& root_dir = {});

// The resource root for an executable in `root_dir`: the folder itself when it holds "res" (the
// unpackaged program), otherwise the resource folder the package was built with.
std::filesystem::path resolve_application_path(const std::filesystem::path& root_dir);

// The paths of this process, computed on first use from the running executable.
const Paths& PATH();

// Makes `root_dir` the game's root folder of this process (tools that serve a folder other than their
// own); the executable stays the running one. Call it before any other thread reads the paths.
void set_root_dir(const std::filesystem::path& root_dir);

// Names the downloaded launcher that passed its checks (a unique name below TEMP_DIR): the swap
// installs exactly that file. Called on the thread that runs the self-update, which alone reads it.
void set_update_path(const std::filesystem::path& update_path);

// Names the running executable's new file after it was renamed (only EXE_PATH and EXE_FILENAME
// change). Takes the name as given: a Windows loader keeps reporting the old one. Start-up only.
void set_exe_path(const std::filesystem::path& exe_path);

} // namespace tw::config
