// Windows: the attributes by name for the time alone; the file index needs a handle.
#include "platform/file_identity.h"

#include <windows.h>

namespace tw::platform {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000;

std::int64_t unix_ns(const FILETIME& time)
{
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - UNIX_EPOCH_IN_FILETIME) * 100;
}

bool is_regular(DWORD attributes)
{
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

} // namespace

std::optional<std::int64_t> regular_file_mtime_ns(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        !is_regular(data.dwFileAttributes))
        return std::nullopt;
    // A reparse point's own attributes describe the link, not its target: ask the target.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const auto identity = file_identity(path);
        return identity ? std::optional(identity->mtime_ns) : std::nullopt;
    }
    return unix_ns(data.ftLastWriteTime);
}

// No folder-relative lookup in the Win32 API; the attributes by name are one call already.
struct FolderFileTimes::Folders
{};

FolderFileTimes::FolderFileTimes() : m_folders(std::make_unique<Folders>()) {}
FolderFileTimes::~FolderFileTimes() = default;

std::optional<std::int64_t> FolderFileTimes::regular_file_mtime_ns(const std::filesystem::path& path)
{
    return platform::regular_file_mtime_ns(path);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    const HANDLE handle =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!read || !is_regular(info.dwFileAttributes))
        return std::nullopt;
    return FileIdentity{
        .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        .mtime_ns = unix_ns(info.ftLastWriteTime),
        .volume = info.dwVolumeSerialNumber,
        .file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
    };
}

} // namespace tw::platform
