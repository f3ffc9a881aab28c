/*
 * Turns both progress values into text; std::visit picks the Renderer overload for the alternative
 * held, so an alternative that no overload accepts stops the build.
 */
#include "core/workflow/workflow_progress.h"

#include <fmt/format.h>

namespace tw::threads {
namespace {

struct Renderer
{
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(double percent) const { return fmt::format("{}", percent); }
    std::string operator()(const LauncherProgress& p) const
    {
        return fmt::format("({}, {}, {})", p.percent, p.downloaded, p.total);
    }
    std::string operator()(const download_manager::DownloadProgress& p) const
    {
        return fmt::format("({}, {}, {}, '{}', '{}')", p.percent, p.downloaded, p.total, p.speed,
                           p.time_left);
    }
};

} // namespace

std::string render(const MainProgress& progress)
{
    return std::visit(Renderer{}, progress);
}

std::string render(const WorkerProgress& progress)
{
    // Tests for presence, not for the number: a worker at zero percent still renders as a number.
    return progress ? fmt::format("{}", *progress) : "None";
}

} // namespace tw::threads
