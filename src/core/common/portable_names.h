// Names from outside input that must mean one plain file on Windows too, whatever system compares them.
#pragma once

#include <string_view>

namespace tw::common {

// Whether one path component (no separators) names a plain file or folder the same way on Windows and
// Linux. Refused: empty, "." and "..", characters Windows reads as more than a name (<>:"|?* and
// control characters; a colon names a data stream), a trailing dot or blank (Windows drops them), a
// "~" followed by a digit (the form of an 8.3 short name, which can alias another file), and device
// names (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, also with an extension), in any case.
bool is_plain_windows_name(std::string_view component);

} // namespace tw::common
