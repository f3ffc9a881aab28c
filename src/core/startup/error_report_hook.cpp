// Dispatch of error reports to the installed sender.
#include "core/startup/error_report_hook.h"

#include "core/logging/log.h"

#include <mutex>

namespace tw::startup {
namespace {

std::mutex g_mutex;
ErrorReporter g_reporter;

} // namespace

void set_error_reporter(ErrorReporter reporter)
{
    std::lock_guard lock(g_mutex);
    g_reporter = std::move(reporter);
}

void report_error(const std::string& tag) noexcept
{
    try {
        ErrorReporter reporter;
        {
            std::lock_guard lock(g_mutex);
            reporter = g_reporter;
        }
        if (reporter) {
            reporter(tag);
            return;
        }
        logging::get_logger("main")->warn("Error report not sent, no report sender in this build: {}", tag);
    } catch (...) {
        // The report is the last thing done on a failure path: it must never add a failure of its own.
    }
}

} // namespace tw::startup
