// Linux: an exclusive flock on a file of the user's private folder, held by a descriptor kept open.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::platform {

InstanceLock take_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                bool wait_if_held)
{
    // Kept open until the process ends; the lock goes with the last descriptor (none is inherited).
    const int fd = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLock::unavailable;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return InstanceLock::taken;
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return InstanceLock::unavailable;
    }
    if (wait_if_held)
        std::thread([fd] {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }).detach();
    else
        ::close(fd);
    return InstanceLock::held;
}

} // namespace tw::platform
