// Start of the update worker process: its arguments, its channel, its root folder and its own log.
#include "base/utf8_path.h"
#include "core/config/config.h"
#include "core/game_updater/game_updater_log.h"
#include "core/game_updater/update_worker.h"
#include "core/game_updater/worker_channel.h"
#include "core/logging/log.h"
#include "platform/executable.h"
#include "platform/file_lock.h"

#include <cerrno>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>

namespace tw::game_updater {
namespace {

struct WorkerArgs
{
    long parent_pid = 0;
    std::filesystem::path root;
};

std::optional<WorkerArgs> parse_args(const std::vector<std::string>& args)
{
    WorkerArgs out;
    bool has_parent = false;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--parent-pid") {
            const auto& text = args[i + 1];
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out.parent_pid);
            if (ec != std::errc() || ptr != text.data() + text.size() || out.parent_pid <= 0)
                return std::nullopt;
            has_parent = true;
        } else if (args[i] == "--root") {
            out.root = path_from_utf8(args[i + 1]);
        } else {
            return std::nullopt;
        }
    }
    if (!has_parent || args.size() % 2 != 0)
        return std::nullopt;
    if (out.root.empty())
        out.root = platform::executable_path().parent_path();
    return out;
}

} // namespace

int update_worker_main(const std::vector<std::string>& args)
{
    const auto parsed = parse_args(args);
    if (!parsed) {
        std::fprintf(stderr, "usage: update_worker --parent-pid <pid> [--root <folder>]\n");
        return 2;
    }
    auto host = platform::open_worker_host(parsed->parent_pid);
    std::string header;
    UpdateList list;
    // GameUpdater writes the list at once; a launcher gone before it did leaves nothing to do.
    bool has_header = false;
    for (int attempt = 0; attempt < 12 && !has_header && host->parent_alive(); ++attempt)
        has_header = host->wait_line(header, std::chrono::seconds(5)) == WorkerHost::Wait::name;
    if (!has_header || !decode_update_list(header, list)) {
        std::fprintf(stderr, "update_worker: no update list on the standard input\n");
        host->send(channel::format_done());
        return 1;
    }
    // The same layout as the launcher's, under the root folder this worker serves.
    const auto& own = config::PATH();
    const auto paths = config::make_paths(std::filesystem::absolute(parsed->root) / own.EXE_PATH.filename(),
                                          own.APPLICATION_PATH, own.EXPLORER_PATH);
    try {
        logging::setup({paths.LOG_UPDATER_PATH, config::DEBUG_MODE});
    } catch (const std::exception& error) {
        // Without its log the worker still does its job; the failure is said where someone may see it.
        std::fprintf(stderr, "update_worker: %s\n", error.what());
    }
    // The root's second lock: a worker of another run (its launcher killed, the worker not yet gone)
    // still applying to this root would meet this one in the same files. Refused as a denied access.
    const platform::FileLock worker_lock(paths.ROOT_LOCK_PATH, 1);
    if (!worker_lock.locked()) {
        detail::log()->error("Another update worker is applying to this folder: {}", paths.ROOT_DIR.string());
        host->send(channel::format_exc(paths.ROOT_LOCK_PATH.string()));
        host->send(channel::format_os_error(EBUSY));
        host->send(channel::format_flag(channel::Kind::access_error, true));
        host->send(channel::format_done());
        logging::shutdown();
        return 1;
    }
    update_worker(list, *host, parsed->parent_pid, paths);
    logging::shutdown();
    return 0;
}

} // namespace tw::game_updater
