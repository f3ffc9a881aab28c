// Process-wide logging set-up: every module logger writes through one distributing sink.
#include "core/logging/log.h"

#include "core/logging/rotating_file_sink.h"
#include "platform/local_time.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <iostream>
#include <map>

namespace tw::logging {
namespace {

// Gives out named loggers that all share one distributing sink, and swaps what stands behind that
// sink. A logger is created on first request, kept in a registry and returned again for the same
// name. Set-up attaches the file sink, plus a console echo in debug mode, and shutdown detaches
// them, so loggers already handed out need no replacing. The registry's mutex guards the map and
// the level.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::cout << RotatingFileSink::format_record(msg);
    }
    void flush_() override { std::cout.flush(); }
};

struct Registry
{
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, Logger> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry()
{
    static Registry* instance = new Registry(); // never destroyed: loggers may log during static teardown
    return *instance;
}

} // namespace

Logger get_logger(const std::string& name)
{
    Registry& reg = registry();
    // Held across lookup and insertion, so two threads asking for a new name get the same logger.
    std::lock_guard lock(reg.mutex);
    auto found = reg.loggers.find(name);
    if (found != reg.loggers.end())
        return found->second;
    auto logger = std::make_shared<spdlog::logger>(name, reg.sink);
    logger->set_level(reg.level);
    // Flushes after each record; the console sink does not flush by itself.
    logger->flush_on(spdlog::level::trace);
    reg.loggers.emplace(name, logger);
    return logger;
}

void setup(const Options& options)
{
    // Must come before the sink is built, which opens the file for appending.
    if (options.debug) {
        std::error_code ignored;
        std::filesystem::remove(options.file, ignored);
    }
    // Built before the registry is touched: if opening throws, the previous sinks and level stay
    // in place.
    auto file_sink = std::make_shared<RotatingFileSink>(options.file, options.max_bytes);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.level = options.debug ? spdlog::level::debug : spdlog::level::info;
    std::vector<spdlog::sink_ptr> sinks{file_sink};
    if (options.debug)
        sinks.push_back(std::make_shared<StdoutSink>());
    reg.sink->set_sinks(sinks);
    // Each logger holds its own copy of the level, so existing ones must be updated too.
    for (auto& [name, logger] : reg.loggers)
        logger->set_level(reg.level);
}

void shutdown()
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.sink->flush();
    // Dropping the sinks closes the file, through the file sink's destructor.
    reg.sink->set_sinks({});
}

std::string format_timestamp(std::chrono::system_clock::time_point time)
{
    const auto since_epoch = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // The remainder below one second, truncated: 12.0456 s gives 12 seconds and 45, printed as
    // "045".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    const std::tm local = platform::local_time(t);
    char buffer[40];
    const size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    char result[48];
    std::snprintf(result, sizeof(result), "%.*s,%03d", static_cast<int>(length), buffer,
                  static_cast<int>(millis));
    return result;
}

} // namespace tw::logging
