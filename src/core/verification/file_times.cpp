// Modification times as integers: exact where a float of seconds would round.
#include "core/verification/file_times.h"

#include <chrono>

namespace tw::main_utils {

std::optional<std::int64_t> modification_time(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

} // namespace tw::main_utils
