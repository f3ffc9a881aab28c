// Text between the launcher's narrow strings and the wide strings of the Windows API. On Windows the
// launcher's narrow texts are UTF-8: what path::string() gives with mingw-w64's library, and with
// Microsoft's once the executable's manifest makes UTF-8 the process code page.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// Invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

} // namespace tw::platform
