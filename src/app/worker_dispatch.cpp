// The table of worker processes started from the launcher's own executable.
#include "app/worker_dispatch.h"

#include "base/worker_key.h"
#include "core/game_updater/update_worker.h"
#include "core/web/torrent_fetch.h"

#include <cstdio>

namespace tw::app {

const WorkerTable& launcher_workers()
{
    static const WorkerTable table = {
        {std::string(game_updater::UPDATE_WORKER_NAME), game_updater::update_worker_main},
        {std::string(web_utils::TORRENT_FETCH_WORKER), web_utils::torrent_fetch_worker_main},
    };
    return table;
}

std::optional<int> run_worker_if_requested(const std::vector<std::string>& args, const WorkerTable& workers)
{
    // args[0] is the executable, so the key counts only directly after it; in any later place the
    // launcher starts normally.
    if (args.size() < 2 || args[1] != startup::WORKER_KEY)
        return std::nullopt;
    // A key without a name still gives a status: no value would make run_entry_point start the
    // whole launcher instead.
    if (args.size() < 3) {
        std::fprintf(stderr, "%s needs a worker name\n", std::string(startup::WORKER_KEY).c_str());
        return 2;
    }
    const auto found = workers.find(args[2]);
    if (found == workers.end()) {
        std::fprintf(stderr, "Unknown worker: %s\n", args[2].c_str());
        return 2;
    }
    // At least three arguments are certain here, so begin() + 3 is valid; with exactly three the
    // worker gets an empty list.
    return found->second(std::vector<std::string>(args.begin() + 3, args.end()));
}

} // namespace tw::app
