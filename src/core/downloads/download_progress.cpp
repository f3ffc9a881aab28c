// Texts of the progress record shared by both download systems.
#include "core/downloads/download_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tw::download_manager {

DownloadProgress resume_progress()
{
    return DownloadProgress{};
}

std::string bytes_to_megabits(double bytes_per_second)
{
    return fmt::format("{:.1f}", bytes_per_second * 8 / 1048576);
}

std::string format_time_left(std::int64_t total, std::int64_t done, double rate)
{
    if (!(rate > 0) || total <= done)
        return UNKNOWN_TIME_LEFT;
    const double seconds = static_cast<double>(total - done) / rate;
    // A duration beyond any clock the player cares about still renders as hours of one day.
    const auto whole = static_cast<std::int64_t>(std::fmod(std::floor(seconds), 86400.0));
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

std::int64_t torrent_percent(std::int64_t done, std::int64_t total, bool complete)
{
    if (complete)
        return 100;
    const double factor = 100.0 / static_cast<double>(std::max<std::int64_t>(total, 1));
    return std::min<std::int64_t>(99, static_cast<std::int64_t>(static_cast<double>(done) * factor));
}

std::int64_t http_percent(std::int64_t done, std::int64_t total)
{
    if (total <= 0)
        return 0;
    return static_cast<std::int64_t>(static_cast<double>(done) / static_cast<double>(total) * 100);
}

} // namespace tw::download_manager
