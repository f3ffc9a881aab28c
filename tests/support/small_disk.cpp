/*
 * Mounts a size-limited tmpfs on a folder and detaches it on destruction.
 */
#include "support/small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace tw::test {

SmallDisk::SmallDisk(const std::filesystem::path& folder, unsigned kib) : m_folder(folder)
{
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(kib) + "k";
    m_mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    // A lazy detach works even while files on it are still open.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

} // namespace tw::test
