// The five-value progress record of a game download and the texts it is made of.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tw::download_manager {

struct DownloadProgress
{
    std::int64_t percent = 0;    // the torrent transfer caps it at 100; the HTTP system does not
    std::int64_t downloaded = 0; // whole MiB
    std::int64_t total = 0;      // whole MiB
    std::string speed = "0";     // megabits per second, one decimal ("0" in the fixed records)
    std::string time_left = "--:--:--";

    bool operator==(const DownloadProgress&) const = default;
};

// Receives each progress record.
using ProgressCallback = std::function<void(const DownloadProgress&)>;
// Receives the file name of each finished archive ("<name>.zip").
using ApplyCallback = std::function<void(const std::string&)>;

inline constexpr const char* UNKNOWN_TIME_LEFT = "--:--:--";

// (0, 0, 0, 0, "--:--:--"): sent when a download starts or resumes.
DownloadProgress resume_progress();

// Bytes per second as megabits per second with one decimal: 131072 gives "1.0".
std::string bytes_to_megabits(double bytes_per_second);

// "%H:%M:%S" of `total - done` bytes at `rate` bytes per second, taken modulo 24 hours; "--:--:--" when
// the rate is not above 0 or nothing is left.
std::string format_time_left(std::int64_t total, std::int64_t done, double rate);

// Torrent transfer: 100 once complete, otherwise the whole percent of `done`, never above 99.
std::int64_t torrent_percent(std::int64_t done, std::int64_t total, bool complete);

// HTTP system: the whole percent of `done`, 0 for an unknown total, not capped (sizes announced by the
// servers may be smaller than the files).
std::int64_t http_percent(std::int64_t done, std::int64_t total);

// Whole mebibytes, rounded down.
constexpr std::int64_t to_mebibytes(std::int64_t bytes)
{
    return bytes >> 20;
}

} // namespace tw::download_manager
