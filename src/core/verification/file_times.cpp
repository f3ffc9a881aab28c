// Modification times as integers: exact where a float of seconds would round.
#include "core/verification/file_times.h"

#include "platform/file_identity.h"

namespace tw::main_utils {

std::optional<std::int64_t> modification_time(const std::filesystem::path& path)
{
    return platform::regular_file_mtime_ns(path);
}

} // namespace tw::main_utils
