// Windows: the wide C functions and their 64-bit positions.
#include "platform/c_files.h"

#include "platform/windows_errors.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace tw::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode)
{
    std::wstring wide_mode;
    // Widening one char at a time is correct for ASCII alone, which is what the mode is limited
    // to.
    for (const char* c = mode; *c; ++c)
        wide_mode.push_back(static_cast<wchar_t>(*c));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* create_new_c_file(const std::filesystem::path& path)
{
    // CREATE_NEW fails when the name exists, in one step with the creation. While the file is
    // open, others may open it for reading but not for writing or deleting.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace it. Both codes for an existing name become
        // the promised EEXIST.
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                                                                            : errno_from_windows_error(error);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    // Ownership moves up one level with each success: until here CloseHandle releases the file,
    // from here _close on the descriptor does, and after _fdopen closing the stream releases
    // everything.
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (!file)
        _close(fd);
    return file;
}

bool seek_c_file(std::FILE* file, std::uint64_t offset)
{
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t tell_c_file(std::FILE* file)
{
    return static_cast<std::int64_t>(_ftelli64(file));
}

std::int64_t c_file_size(std::FILE* file)
{
    struct _stat64 info
    {};
    // The 64-bit variant also holds sizes past 2 GiB; bytes still in the stream's buffer are not
    // counted.
    return _fstat64(_fileno(file), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool sync_c_file(std::FILE* file)
{
    // _commit writes out what the system holds for the descriptor, so the stream's buffer must be
    // flushed into it first.
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

bool resize_c_file(std::FILE* file, std::uint64_t size)
{
    if (std::fflush(file) != 0)
        return false;
    // _chsize_s returns the error code itself, zero for success, and fills an extended part with
    // zeros.
    const errno_t error = _chsize_s(_fileno(file), static_cast<__int64>(size));
    if (error != 0)
        errno = error;
    return error == 0;
}

bool sync_folder(const std::filesystem::path&)
{
    // NTFS journals its folder entries itself; a rename done is a rename kept.
    return true;
}

} // namespace tw::platform
