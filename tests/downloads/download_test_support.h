// What the download tests share: captured log lines, real archives, recorded callbacks.
#pragma once

#include "core/downloads/download_progress.h"

#include <spdlog/sinks/ostream_sink.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tw::test {

// The records of the named loggers while the object lives.
class LogCapture
{
public:
    explicit LogCapture(const std::vector<std::string>& logger_names);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    int count(const std::string& needle) const;

private:
    std::shared_ptr<std::ostringstream> m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
    std::vector<std::string> m_names;
};

// A real zip archive `name` in `folder` holding `payload_bytes` random bytes (stored, not deflated).
std::filesystem::path make_archive(const std::filesystem::path& folder, const std::string& name,
                                   std::size_t payload_bytes, unsigned seed);

std::string random_bytes(std::size_t size, unsigned seed);

// Progress records and handed-over archives, from whatever thread.
class Recorder
{
public:
    download_manager::ProgressCallback progress();
    download_manager::ApplyCallback apply();

    std::vector<download_manager::DownloadProgress> records() const;
    std::vector<std::string> applied() const;
    std::map<std::string, int> applied_counts() const;
    // Blocks until `count` records were seen; false after 60 s.
    bool wait_for_records(std::size_t count) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<download_manager::DownloadProgress> m_records;
    std::vector<std::string> m_applied;
};

} // namespace tw::test
