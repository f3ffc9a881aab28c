// An exclusive lock on one byte of a file, held while the object lives and dropped by the system when
// the process ends however it ends. Two byte places of one file make two locks: the root folder's
// updater (the window or tarnwick-cli) and its update worker.
#pragma once

#include <filesystem>
#include <memory>

namespace tw::platform {

class FileLock final
{
public:
    // Tries once, without waiting: creates `path` when missing (never through a link on Linux) and
    // locks byte `place` (Linux: an open-file-description lock; Windows: LockFileEx).
    FileLock(const std::filesystem::path& path, unsigned place);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when another holder has it, or the file could not be opened.
    bool locked() const { return m_locked; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_locked = false;
};

} // namespace tw::platform
