// Windows error codes as the C library's error numbers, so that the rest of the launcher tells an
// access refusal or a missing file by the same condition on every platform.
#pragma once

#include <string>

namespace tw::platform {

// The errno value for a GetLastError() code (EACCES for a refused, shared or locked file, ENOENT for
// a missing one, ENOSPC for a full disk, ...); EIO for codes without a counterpart.
int errno_from_windows_error(unsigned long error);

// The system's text for a GetLastError() code.
std::string windows_error_text(unsigned long error);

} // namespace tw::platform
