// The progress values that travel with the workflow's show notification.
#pragma once

#include "core/downloads/download_progress.h"
#include "core/locale/states.h"

#include <QMetaType>

#include <optional>
#include <string>
#include <variant>

namespace tw::threads {

// The launcher download: whole percent, MiB downloaded, MiB in all.
struct LauncherProgress
{
    int percent = 0;
    int downloaded = 0;
    int total = 0;

    bool operator==(const LauncherProgress&) const = default;
};

// Progress 1: nothing (start and end of a turn), the verification's percent, the launcher download's
// triple, or the game download's five values.
using MainProgress =
    std::variant<std::monostate, double, LauncherProgress, download_manager::DownloadProgress>;
// Progress 2: the update worker's percent, only beside a game download's progress.
using WorkerProgress = std::optional<double>;

// "None", "42.5", "(1, 2, 3)", "(42, 10, 24, '3.1', '00:00:05')": the values as the log writes them.
std::string render(const MainProgress& progress);
std::string render(const WorkerProgress& progress);

} // namespace tw::threads

Q_DECLARE_METATYPE(tw::locale::STATE)
Q_DECLARE_METATYPE(tw::threads::MainProgress)
Q_DECLARE_METATYPE(tw::threads::WorkerProgress)
