// The update worker: extracts whole packs and applies patches as their archives are named to it.
#pragma once

#include "core/config/config.h"
#include "core/game_updater/update_list.h"
#include "platform/worker_host.h"

#include <string>
#include <vector>

namespace tw::game_updater {

using platform::WorkerHost;

// The worker's name in the launcher's table of worker processes.
inline constexpr std::string_view UPDATE_WORKER_NAME = "update_worker";

// Runs the worker until it completes or fails; every outcome reaches the launcher through `host`,
// "done" last. `paths` are those of the root folder the worker serves.
void update_worker(const UpdateList& list, WorkerHost& host, long parent_pid, const config::Paths& paths);

// The worker process's job: "--parent-pid <pid> [--root <folder>]", the update list on the first
// line of the standard input, archive names after it. The root folder defaults to the executable's.
int update_worker_main(const std::vector<std::string>& args);

} // namespace tw::game_updater
