// Helpers of the download tests.
#include "downloads/download_test_support.h"

#include "core/logging/log.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <random>
#include <stdexcept>

namespace tw::test {

// Gives the download tests repeatable input and a record of what happened. LogCapture adds one
// shared sink to each named logger and takes it out again when destroyed, random_bytes() and
// make_archive() build payloads fixed by a seed, and Recorder gives out callbacks that append to
// its lists under one mutex. Those callbacks hold the Recorder's address, so it must outlive the
// download that uses them.
LogCapture::LogCapture(const std::vector<std::string>& logger_names)
    : m_stream(std::make_shared<std::ostringstream>()),
      m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(*m_stream)), m_names(logger_names)
{
    m_sink->set_pattern("[%l]\t%v");
    for (const auto& name : m_names) {
        auto logger = logging::get_logger(name);
        logger->sinks().push_back(m_sink);
        if (logger->level() > spdlog::level::info)
            logger->set_level(spdlog::level::info);
    }
}

LogCapture::~LogCapture()
{
    for (const auto& name : m_names) {
        auto& sinks = logging::get_logger(name)->sinks();
        // Removes this capture's sink by pointer, so the loggers keep their other sinks.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
}

std::string LogCapture::text() const
{
    m_sink->flush();
    return m_stream->str();
}

int LogCapture::count(const std::string& needle) const
{
    const std::string all = text();
    int found = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
        ++found;
    return found;
}

std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::string bytes(size, '\0');
    // Each draw fills eight bytes, lowest first. With size 10, the first draw fills bytes 0 to 7
    // and the second only bytes 8 and 9.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = engine();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

std::filesystem::path make_archive(const std::filesystem::path& folder, const std::string& name,
                                   std::size_t payload_bytes, unsigned seed)
{
    const auto payload = folder / (name + ".bin");
    write_file(payload, random_bytes(payload_bytes, seed));
    const auto archive = folder / name;
    // -0 stores without compression, so the archive is at least as large as its payload; -j leaves
    // the folder out of the entry name.
    const auto result = run_process({"/usr/bin/zip", "-q", "-0", "-j", archive.string(), payload.string()});
    if (result.exit_status != 0)
        throw std::runtime_error("zip failed: " + result.err);
    std::filesystem::remove(payload);
    return archive;
}

download_manager::ProgressCallback Recorder::progress()
{
    return [this](const download_manager::DownloadProgress& record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
        m_changed.notify_all();
    };
}

download_manager::ApplyCallback Recorder::apply()
{
    return [this](const std::string& name) {
        std::lock_guard lock(m_mutex);
        m_applied.push_back(name);
    };
}

std::vector<download_manager::DownloadProgress> Recorder::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<std::string> Recorder::applied() const
{
    std::lock_guard lock(m_mutex);
    return m_applied;
}

std::map<std::string, int> Recorder::applied_counts() const
{
    std::map<std::string, int> counts;
    // Goes through applied(), which takes the lock itself. Holding m_mutex here as well would
    // deadlock, as std::mutex is not recursive.
    for (const auto& name : applied())
        ++counts[name];
    return counts;
}

bool Recorder::wait_for_records(std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    // The count runs from the Recorder's creation, not from this call, so a caller waiting for new
    // records adds the number already seen.
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_records.size() >= count; });
}

} // namespace tw::test
