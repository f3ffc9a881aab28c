// The self-update's swap of the launcher executable, the restart, and the leftover removal at start.
#include "core/startup/update_launcher_utils.h"

#include "base/utf8_path.h"
#include "core/common/folders.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "platform/file_replace.h"
#include "platform/process_start.h"

namespace tw::update_launcher_utils {
namespace fs = std::filesystem;

namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.update_launcher_utils");
    return logger;
}

// The argument list the way the launcher's log shows lists: ['a', 'b'].
std::string render_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += '\'';
        for (const char c : items[i]) {
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out + "]";
}

bool is_running_executable(const fs::path& path)
{
    std::error_code error;
    return fs::equivalent(path, config::PATH().EXE_PATH, error) && !error;
}

} // namespace

std::optional<bool> replace_launcher(const fs::path& src_path, const fs::path& dst_path)
{
    log()->info("replace_launcher. src_path: {}, dst_path: {}", src_path.string(), dst_path.string());
    if (const std::error_code error = platform::replace_file(src_path, dst_path)) {
        log()->critical("Failed replace_launcher: {}",
                        error.message() + ": '" + src_path.string() + "' -> '" + dst_path.string() + "'");
        return std::nullopt;
    }
    return true;
}

std::optional<bool> restart_launcher(const std::vector<std::string>& args)
{
    log()->info("restart_launcher, args: {}", render_list(args));
    if (args.empty()) {
        log()->error("Invalid args: {}", render_list(args));
        return std::nullopt;
    }
    const fs::path launcher = path_from_utf8(args.front());
    std::error_code error;
    if (!fs::is_regular_file(launcher, error)) {
        log()->warn("Invalid launcher_path: {}", args.front());
        return std::nullopt;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    rest.emplace_back(config::KEY::RESTARTED);
    if (const std::error_code start_error = platform::start_detached(launcher, rest)) {
        log()->error("Failed subprocess open: {}", start_error.message() + ": '" + args.front() + "'");
        return std::nullopt;
    }
    return true;
}

bool is_updated_launcher(bool start_new)
{
    log()->info("is_updated_launcher");
    const auto& path = config::PATH();
    std::error_code error;
    if (!fs::is_regular_file(path.UPDATE_PATH, error))
        return false;
    // Every download takes a name of its own, so a build left by a failed swap is never taken again.
    const auto discard_update = [&path] {
        std::error_code ignored;
        fs::remove(path.UPDATE_PATH, ignored);
    };
    // Before the swap, so that the file that lands at LAUNCHER_PATH can run from its first moment.
    if (const std::error_code mode_error = platform::make_executable(path.UPDATE_PATH)) {
        log()->critical("Failed make_executable: {}",
                        mode_error.message() + ": '" + path.UPDATE_PATH.string() + "'");
        discard_update();
        return false;
    }
    if (!replace_launcher(path.LAUNCHER_PATH, path.TEMPLAUNCHER_PATH)) {
        log()->critical("Failed replace old launcher");
        discard_update();
        return false;
    }
    if (replace_launcher(path.UPDATE_PATH, path.LAUNCHER_PATH)) {
        if (!start_new)
            return true;
        return restart_launcher({utf8_from_path(path.LAUNCHER_PATH), std::string(config::KEY::REMOVE_OLD)})
            .value_or(false);
    }
    if (replace_launcher(path.TEMPLAUNCHER_PATH, path.LAUNCHER_PATH)) {
        log()->critical("Failed update. Old launcher restored");
        discard_update();
    } else {
        log()->critical("Failed restore old launcher"); // every copy stays for whoever mends the folder
    }
    return false;
}

void remove_old_launcher()
{
    log()->info("remove_old_launcher");
    const auto& path = config::PATH();
    // On Windows the parked copy cannot be deleted while it runs; Linux would delete it, and a
    // launcher started from the parked copy would lose its only file before the name guard moves it.
    if (is_running_executable(path.TEMPLAUNCHER_PATH)) {
        log()->error("Failed remove_file: running launcher: '{}'", path.TEMPLAUNCHER_PATH.string());
        return;
    }
    // A copy that cannot be deleted yet (the old instance still runs from it on Windows) stays for a
    // later start; remove_file logs both that and a missing copy.
    common::remove_file(path.TEMPLAUNCHER_PATH);
}

} // namespace tw::update_launcher_utils
