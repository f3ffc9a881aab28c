// Linux: rename(2) replaces the target atomically; execute bits follow the read bits.
#include "platform/file_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace tw::platform {

std::error_code replace_file(const std::filesystem::path& src, const std::filesystem::path& dst)
{
    if (std::rename(src.c_str(), dst.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code make_executable(const std::filesystem::path& path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return {errno, std::generic_category()};
    // Drops the file type bits, which st_mode also holds, and keeps the permission, set-id and
    // sticky bits.
    const mode_t mode = status.st_mode & 07777;
    // A read bit shifted right by two is the execute bit of the same class: 0644 gives 0444, then
    // 0111, so 0755; 0600 becomes 0700.
    if (::chmod(path.c_str(), mode | ((mode & 0444) >> 2)) != 0)
        return {errno, std::generic_category()};
    return {};
}

} // namespace tw::platform
