// The mapping of Windows error codes to error numbers.
#include "platform/windows_errors.h"

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace tw::platform {

// Folds GetLastError() codes into a smaller set of errno values, many to one, so the original code
// cannot be recovered from the result; the text lookup works from the raw code instead.
int errno_from_windows_error(unsigned long error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    // An unreachable network path counts as missing, just like a wrong drive letter.
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

std::string windows_error_text(unsigned long error)
{
    // Needs the untranslated Windows code: access denied is 5 here, while EACCES is 13.
    return std::system_category().message(static_cast<int>(error));
}

} // namespace tw::platform
