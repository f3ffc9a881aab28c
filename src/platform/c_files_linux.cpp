// Linux: file names are bytes and off_t is 64 bits wide.
#include "platform/c_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_c_file(const std::filesystem::path& path)
{
    // O_CREAT with O_EXCL makes the check and the creation one step, so no other process can slip
    // a file in between. O_CLOEXEC keeps the descriptor out of programs executed later.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    // fdopen() takes the descriptor over only when it succeeds.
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
    // Bytes still in the stream's buffer are not counted.
    return fstat(fileno(file), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool sync_c_file(std::FILE* file)
{
    // fsync() sees only what has left the stream's buffer, so the flush must come first.
    return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}

bool resize_c_file(std::FILE* file, std::uint64_t size)
{
    // Without the flush, buffered bytes could be written after the cut and lengthen the file
    // again.
    return std::fflush(file) == 0 && ::ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

bool sync_folder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close() may change errno, so the value from fsync() is put back for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

} // namespace tw::platform
