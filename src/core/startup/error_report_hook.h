// The entry point's way to send an error report. The network layer installs the real sender at
// start; until one is installed a report is only written to the log.
#pragma once

#include <functional>
#include <string>

namespace tw::startup {

using ErrorReporter = std::function<void(const std::string& tag)>;

// Installs the sender of error reports (the statistics server's client).
void set_error_reporter(ErrorReporter reporter);

// Sends one error report with the given tag; never lets a failure escape.
void report_error(const std::string& tag) noexcept;

} // namespace tw::startup
