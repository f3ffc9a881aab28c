/*
 * Runs a job between two optional hooks and turns an exception from the job into a log line and a
 * false result.
 */
#include "core/workflow/wait_cursor.h"

#include "core/workflow/workflow_log.h"

#include <exception>

namespace tw::threads {
namespace detail {

bool run_under_wait_cursor(const std::function<void()>& job, const CursorHooks& hooks)
{
    if (hooks.set_wait)
        hooks.set_wait();
    bool done = false;
    try {
        job();
        done = true;
    } catch (const std::exception& error) {
        log()->error("Failed wait_cursor: {}", error.what());
    } catch (...) {
        log()->error("Failed wait_cursor: {}", "unknown failure");
    }
    // Both handlers swallow the exception, so this point is reached after a failure too.
    if (hooks.restore)
        hooks.restore();
    return done;
}

} // namespace detail

bool wait_cursor(const std::function<void()>& job, const CursorHooks& hooks)
{
    return detail::run_under_wait_cursor(job, hooks);
}

} // namespace tw::threads
