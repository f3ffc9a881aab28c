// The launcher's logging: one file per process kind, "[time]\tname\t[LEVEL]\tmessage" lines,
// rolled over at 1 MiB with one backup.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tw::logging {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of one module, named after it with dots ("scripts.tools.config"). Loggers obtained
// before set-up keep working: records go nowhere until a log file is opened.
Logger get_logger(const std::string& name);

struct Options
{
    std::filesystem::path file;
    bool debug = false; // level DEBUG, echo to standard output, log deleted at start
    std::int64_t max_bytes = 1048576;
};

// Opens the process's log file. Throws tw::OsError when the file cannot be opened.
void setup(const Options& options);

// Flushes and closes the log file; later records are dropped.
void shutdown();

// "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string format_timestamp(std::chrono::system_clock::time_point time);

} // namespace tw::logging
