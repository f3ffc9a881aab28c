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

// Control characters are written as escapes, so no text from outside (a server's names, an
// archive's entries) can end a record early and write records of its own. The tab stays: the
// message is the rest of its line, so a tab inside it cannot start a field.
void append_escaped(std::string& line, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (NEL among them), which some readers take as line ends
            const auto code = static_cast<unsigned char>(text[++i]);
            line += "\\u00";
            line += hex[code >> 4];
            line += hex[code & 0xf];
        } else if (byte == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            line += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029"; // line and paragraph separators
            i += 2;
        } else {
            line += static_cast<char>(byte);
        }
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
    append_escaped(line, std::string_view(msg.payload.data(), msg.payload.size()));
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
