// Linux: open-file-description locks, which conflict between two opens of one process too (a second
// holder in the same process is refused as one in another process is).
#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace tw::platform {

struct FileLock::Impl
{
    int fd = -1;
};

FileLock::FileLock(const std::filesystem::path& path, unsigned place) : m_impl(std::make_unique<Impl>())
{
    m_impl->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_impl->fd < 0)
        return;
    struct flock range
    {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(place);
    range.l_len = 1;
    m_locked = ::fcntl(m_impl->fd, F_OFD_SETLK, &range) == 0;
}

FileLock::~FileLock()
{
    if (m_impl->fd >= 0)
        ::close(m_impl->fd);
}

} // namespace tw::platform
