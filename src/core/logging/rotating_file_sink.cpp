// Record formatting and size-based rotation of the log file.
#include "core/logging/rotating_file_sink.h"

#include "base/errors.h"
#include "core/logging/log.h"
#include "platform/c_files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tw::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return "NOTSET";
    }
}

std::FILE* open_append(const std::filesystem::path& path)
{
    return platform::open_c_file(path, "ab");
}

} // namespace

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::int64_t max_bytes)
    : m_path(std::move(path)), m_max_bytes(max_bytes)
{
    open();
}

RotatingFileSink::~RotatingFileSink()
{
    if (m_file)
        std::fclose(m_file);
}

std::string RotatingFileSink::format_record(const spdlog::details::log_msg& msg)
{
    std::string line;
    line.reserve(msg.payload.size() + msg.logger_name.size() + 48);
    line += '[';
    line += format_timestamp(msg.time);
    line += "]\t";
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += "\t[";
    line += level_name(msg.level);
    line += "]\t";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    return line;
}

void RotatingFileSink::open()
{
    m_file = open_append(m_path);
    if (!m_file) {
        const int error = errno;
        throw OsError(error, "Cannot open log file " + m_path.string() + ": " + std::strerror(error),
                      m_path.string());
    }
}

std::int64_t RotatingFileSink::current_size() const
{
    // Asked of the file system, not counted, since another process may append to the same log.
    std::error_code error;
    const auto size = std::filesystem::file_size(m_path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void RotatingFileSink::rotate()
{
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code error;
    std::filesystem::path backup = m_path;
    backup += ".1";
    std::filesystem::rename(m_path, backup, error);
    open();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!m_file)
        return;
    const std::string line = format_record(msg);
    const std::int64_t size = current_size();
    // An empty file is never rolled over: that would only replace a good backup with nothing.
    if (size > 0 && size + static_cast<std::int64_t>(line.size()) >= m_max_bytes) {
        try {
            rotate();
        } catch (const OsError&) {
            return; // the log is gone (folder removed or locked); drop records rather than fail callers
        }
    }
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

void RotatingFileSink::flush_()
{
    if (m_file)
        std::fflush(m_file);
}

} // namespace tw::logging
