// A file sink that writes each record whole and, when a record would bring the file to the limit
// or beyond, first moves the file to "<name>.1" (replacing the older backup) and begins a new one.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace tw::logging {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    RotatingFileSink(std::filesystem::path path, std::int64_t max_bytes);
    ~RotatingFileSink() override;

    RotatingFileSink(const RotatingFileSink&) = delete;
    RotatingFileSink& operator=(const RotatingFileSink&) = delete;

    // The text of one record as it lands in the file: one line, control characters in the message
    // escaped, line feed included.
    static std::string format_record(const spdlog::details::log_msg& msg);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open();
    void rotate();
    std::int64_t current_size() const;

    std::filesystem::path m_path;
    std::int64_t m_max_bytes;
    std::FILE* m_file = nullptr;
};

} // namespace tw::logging
