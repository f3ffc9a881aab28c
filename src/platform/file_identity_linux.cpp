// Linux: one stat() gives everything.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

namespace tw::platform {
namespace {

std::optional<struct stat> regular_stat(const std::filesystem::path& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

std::int64_t mtime_ns(const struct stat& info)
{
    // 2 s and 5 ns give 2'000'000'005. Before 1970 the seconds are negative and the nanoseconds
    // still count forward: -1 s and 999'999'999 ns give -1.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The caller's stat call fills `info` before this body runs; the status is tested first because a
// failed call leaves nothing usable there.
std::optional<std::int64_t> regular_mtime(int status, const struct stat& info)
{
    if (status != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return mtime_ns(info);
}

// Open folders kept by FolderFileTimes; bounded so a list over thousands of folders stays well under
// the descriptor limit.
constexpr std::size_t MAX_OPEN_FOLDERS = 256;

} // namespace

struct FolderFileTimes::Folders
{
    // Keyed by the folder's text as it stands in the path. A folder that could not be opened stays
    // as -1, so it is not tried again for its next file.
    std::unordered_map<std::string, int> open;

    ~Folders() { close_all(); }

    void close_all()
    {
        for (const auto& [name, fd] : open)
            if (fd >= 0)
                ::close(fd);
        open.clear();
    }

    // The folder's descriptor; -1 when it cannot be opened.
    int folder(const std::string& name)
    {
        if (const auto found = open.find(name); found != open.end())
            return found->second;
        // At the bound the whole cache is emptied, so a descriptor returned earlier must not be
        // used after another call of folder().
        if (open.size() >= MAX_OPEN_FOLDERS)
            close_all();
        // O_PATH needs no read permission on the folder; the descriptor serves only as the
        // starting point for fstatat.
        const int fd = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        open.emplace(name, fd);
        return fd;
    }
};

FolderFileTimes::FolderFileTimes() : m_folders(std::make_unique<Folders>()) {}
FolderFileTimes::~FolderFileTimes() = default;

std::optional<std::int64_t> FolderFileTimes::regular_file_mtime_ns(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    const auto slash = text.rfind('/');
    struct stat info
    {};
    // Without a slash, or with one at the end, there is no folder and file name to split, so the
    // path is examined whole.
    if (slash == std::string::npos || slash + 1 == text.size())
        return regular_mtime(::stat(text.c_str(), &info), info);
    // "/a/b.txt" splits into "/a" and "b.txt". For "/b.txt" the part before the slash is empty, so
    // the root is named explicitly.
    const int fd = m_folders->folder(slash == 0 ? std::string("/") : text.substr(0, slash));
    if (fd < 0)
        return regular_mtime(::stat(text.c_str(), &info), info);
    // Flags of 0 follow a link in the last name, as stat() does in the other branches.
    return regular_mtime(::fstatat(fd, text.c_str() + slash + 1, &info, 0), info);
}

std::optional<std::int64_t> regular_file_mtime_ns(const std::filesystem::path& path)
{
    const auto info = regular_stat(path);
    if (!info)
        return std::nullopt;
    return mtime_ns(*info);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    const auto info = regular_stat(path);
    if (!info)
        return std::nullopt;
    return FileIdentity{.size = static_cast<std::uint64_t>(info->st_size),
                        .mtime_ns = mtime_ns(*info),
                        .volume = static_cast<std::uint64_t>(info->st_dev),
                        .file_id = static_cast<std::uint64_t>(info->st_ino)};
}

} // namespace tw::platform
