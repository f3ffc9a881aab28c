// A real full disk for a test: a size-limited tmpfs mounted on a folder (root only; CI runs as root).
#pragma once

#include <filesystem>

namespace tw::test {

class SmallDisk
{
public:
    // Mounts a tmpfs of `kib` KiB on `folder` (created). mounted() tells whether it worked.
    SmallDisk(const std::filesystem::path& folder, unsigned kib);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

} // namespace tw::test
