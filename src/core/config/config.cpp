// Computation of the launcher's paths from the executable's location.
#include "core/config/config.h"

#include "platform/executable.h"
#include "platform/system_dirs.h"

namespace tw::config {

// Only composes names: it neither creates folders nor checks that they exist. The order of
// assignments matters, since later paths build on fields set earlier, such as GAMEDIR_PACK_PATH on
// PACKS_DIR.
Paths make_paths(const std::filesystem::path& exe_path, const std::filesystem::path& application_path,
                 const std::filesystem::path& explorer_path, const std::filesystem::path& root_dir)
{
    Paths p;
    const std::string suffix(platform::EXE_SUFFIX);
    p.EXE_PATH = exe_path;
    p.EXE_FILENAME = exe_path.filename().string();
    // With no root given, an executable at /opt/tw/launcher yields the root /opt/tw.
    p.ROOT_DIR = root_dir.empty() ? exe_path.parent_path() : root_dir;
    p.APPLICATION_PATH = application_path;
    p.EXPLORER_PATH = explorer_path;

    // Built from the fixed name, not from `exe_path`, so LAUNCHER_PATH can differ from EXE_PATH
    // when the program runs under another file name.
    p.LAUNCHER_FILENAME = std::string(LAUNCHER_NAME) + suffix;
    p.LAUNCHER_PATH = p.ROOT_DIR / p.LAUNCHER_FILENAME;
    p.TEMP_FILENAME = std::string(LAUNCHER_NAME) + "_temp" + suffix;
    p.TEMPLAUNCHER_PATH = p.ROOT_DIR / p.TEMP_FILENAME;
    p.PACKS_DIR = p.ROOT_DIR / "packs";
    p.GAME_DIR = p.ROOT_DIR / "game";
    p.TEMP_DIR = p.ROOT_DIR / "temp";
    p.LOG_PATH = p.ROOT_DIR / "launcher.log";
    p.LOG_UPDATER_PATH = p.ROOT_DIR / "launcher_updater.log";
    p.SETTINGS_PATH = p.ROOT_DIR / "settings.ini";

    p.USER_PACKS_INFO_PATH = p.PACKS_DIR / "user_packs_info";
    p.GAMEDIR_PACK_PATH = p.PACKS_DIR / "gamedir.tw";

    p.TORRENTS_DIR = p.TEMP_DIR / "torrents";
    p.ZIP_DIR = p.TEMP_DIR / "zip";
    p.PATCHES_DIR = p.TEMP_DIR / "patches";
    p.UPDATE_FILENAME = "update.exe"; // the update server's name for the new build
    p.UPDATE_PATH = p.TEMP_DIR / p.UPDATE_FILENAME;
    p.DIAG_DIR = p.TEMP_DIR / "TW_diag";
    p.DIAG_ZIP_PATH = p.TEMP_DIR / "TW_diag.zip";
    p.DXDIAG_PATH = p.DIAG_DIR / "dxdiag.txt";
    p.MSINFO_PATH = p.DIAG_DIR / "msinfo.nfo";

    p.PIDFILE_FILENAME = "Tarnwick_Launcher.pid";
    p.ROOT_LOCK_PATH = p.ROOT_DIR / "launcher.lock";

    // Resources hang from the application path, so choosing another root folder does not move
    // them.
    p.CA_PATH = application_path / std::string(CA_SUBDIR) / "cacert.pem";
    p.RES_DIR = application_path / "res";
    p.LOCALES_DIR = p.RES_DIR / "locales";
    p.FONTS_DIR = p.RES_DIR / "fonts";
    p.FONT_FILENAME = "RobotoCondensed-Regular.ttf";
    p.FONT_PATH = p.FONTS_DIR / p.FONT_FILENAME;
    p.BACKGROUND_IMAGE_PATH = p.RES_DIR / "bg.png";
    p.ICON_PATH = p.RES_DIR / "Tarnwick_Launcher.ico";
    p.SETTINGS_ICON_PATH = p.RES_DIR / "settings.png";
    p.MINIMIZE_ICON_PATH = p.RES_DIR / "minimize.png";
    p.CLOSE_ICON_PATH = p.RES_DIR / "close.png";
    p.RESUME_ICON_PATH = p.RES_DIR / "resume.png";
    p.PAUSE_ICON_PATH = p.RES_DIR / "pause.png";
    p.RU_ICON_PATH = p.RES_DIR / "ru.png";
    p.EN_ICON_PATH = p.RES_DIR / "en.png";
    p.CN_ICON_PATH = p.RES_DIR / "cn.png";
    p.VK_ICON_PATH = p.RES_DIR / "vk.png";
    p.TG_ICON_PATH = p.RES_DIR / "telegram.png";
    p.DISCORD_ICON_PATH = p.RES_DIR / "discord.png";
    p.RUTUBE_ICON_PATH = p.RES_DIR / "rutube.png";
    p.YOUTUBE_ICON_PATH = p.RES_DIR / "youtube.png";
    p.FB_ICON_PATH = p.RES_DIR / "fb.png";
    return p;
}

std::filesystem::path resolve_application_path(const std::filesystem::path& root_dir)
{
    std::error_code error;
    // The overload taking an error code returns false for a missing or unreadable folder instead
    // of throwing.
    if (std::filesystem::is_directory(root_dir / "res", error))
        return root_dir;
#ifdef TARNWICK_RESOURCE_DIR
    const std::filesystem::path packaged(TARNWICK_RESOURCE_DIR);
    if (packaged.is_absolute())
        return packaged;
    // A relative resource folder is taken from the executable's folder, not from the working
    // directory.
    return root_dir / packaged;
#else
    return root_dir;
#endif
}

namespace {

Paths& process_paths()
{
    // The one mutable copy. PATH() hands it out as const and the setters below change it in place,
    // so references obtained earlier see the new values.
    static Paths paths = [] {
        const auto exe = platform::executable_path();
        return make_paths(exe, resolve_application_path(exe.parent_path()), platform::file_manager_path());
    }();
    return paths;
}

} // namespace

const Paths& PATH()
{
    return process_paths();
}

void set_root_dir(const std::filesystem::path& root_dir)
{
    Paths& paths = process_paths();
    // Made absolute now, so a later change of working directory cannot shift the root.
    const auto root = std::filesystem::absolute(root_dir);
    // Rebuilds every field, so a name given earlier to set_update_path() is lost and UPDATE_PATH
    // is again TEMP_DIR / "update.exe"; a changed EXE_PATH is carried over. The arguments refer
    // into `paths` itself, which works because the result is complete before it is assigned.
    paths = make_paths(paths.EXE_PATH, paths.APPLICATION_PATH, paths.EXPLORER_PATH, root);
}

void set_update_path(const std::filesystem::path& update_path)
{
    process_paths().UPDATE_PATH = update_path;
}

void set_exe_path(const std::filesystem::path& exe_path)
{
    // ROOT_DIR and everything below it stay put, even if the new name lies in another folder.
    Paths& paths = process_paths();
    paths.EXE_PATH = exe_path;
    paths.EXE_FILENAME = exe_path.filename().string();
}

} // namespace tw::config
