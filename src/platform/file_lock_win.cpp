// Windows: LockFileEx on one byte, released with the handle.
#include "platform/file_lock.h"

#include <windows.h>

namespace tw::platform {

struct FileLock::Impl
{
    HANDLE file = INVALID_HANDLE_VALUE;
    // Kept so that the destructor unlocks the same byte the constructor locked.
    unsigned place = 0;
};

FileLock::FileLock(const std::filesystem::path& path, unsigned place) : m_impl(std::make_unique<Impl>())
{
    m_impl->place = place;
    // Sharing is wide open so that a second holder can open the file too and is refused by the
    // lock, not by the open.
    m_impl->file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_impl->file == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at{};
    // The range may lie past the end of the file, so a newly created, empty file can be locked as
    // well.
    at.Offset = place;
    m_locked =
        ::LockFileEx(m_impl->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

FileLock::~FileLock()
{
    if (m_impl->file == INVALID_HANDLE_VALUE)
        return;
    // Unlocked before closing, because Windows may release a closed handle's locks only after a
    // delay.
    if (m_locked) {
        OVERLAPPED at{};
        at.Offset = m_impl->place;
        ::UnlockFileEx(m_impl->file, 0, 1, 0, &at);
    }
    ::CloseHandle(m_impl->file);
}

} // namespace tw::platform
