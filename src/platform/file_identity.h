// A file's identity as one system call reports it: what tells whether a file is still the one it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace tw::platform {

struct FileIdentity
{
    std::uint64_t size = 0;
    // Nanoseconds since the Unix epoch, the file system's own resolution (100 ns steps on NTFS).
    std::int64_t mtime_ns = 0;
    // The volume and the file's number on it (device and inode, or volume serial and file index): a
    // file replaced by another of the same name, size and time gets another number.
    std::uint64_t volume = 0;
    std::uint64_t file_id = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The modification time of a regular file (links followed) with one cheap call (no open); no value
// for anything else or when it cannot be examined. The quick verification calls it once per file.
std::optional<std::int64_t> regular_file_mtime_ns(const std::filesystem::path& path);

// Size, time and file number of a regular file (links followed); no value for anything else or when
// it cannot be examined. On Windows this opens the file for no access (attributes only).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// regular_file_mtime_ns for many files in a few folders: each folder is looked up once (Linux: the
// file is examined relative to its open folder), not the whole path once per file. Meant for one pass
// over a list; a folder replaced meanwhile is still seen as it was when first used.
class FolderFileTimes
{
public:
    FolderFileTimes();
    ~FolderFileTimes();
    FolderFileTimes(const FolderFileTimes&) = delete;
    FolderFileTimes& operator=(const FolderFileTimes&) = delete;

    std::optional<std::int64_t> regular_file_mtime_ns(const std::filesystem::path& path);

private:
    struct Folders;
    std::unique_ptr<Folders> m_folders;
};

} // namespace tw::platform
