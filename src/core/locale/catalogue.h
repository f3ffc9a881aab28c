// Every text the launcher shows, in Russian, English and Chinese, found by an integer code.
#pragma once

#include <string>
#include <utility>

namespace tw::locale {

// The catalogue text of a STATE or STR code in the current language; empty when there is none.
std::string lc(int code);

// The text of a code in the language with the given index of LOCALE_LIST; empty when there is none.
std::string lc_in(int code, int locale_index);

// (title, text) of a message box.
using Message = std::pair<std::string, std::string>;

namespace MSG {
Message main_os_error();
Message main_error();
} // namespace MSG

} // namespace tw::locale
