// Linux: file names are bytes and off_t is 64 bits wide.
#include "platform/c_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_c_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file)
        ::close(fd);
    return file;
}

bool seek_c_file(std::FILE* file, std::uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t tell_c_file(std::FILE* file)
{
    return static_cast<std::int64_t>(ftello(file));
}

std::int64_t c_file_size(std::FILE* file)
{
    struct stat info
    {};
    return fstat(fileno(file), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

} // namespace tw::platform
