// One line at a time on standard output, whole lines only, from any thread.
#pragma once

#include <string_view>

namespace tw::devserver {

void print_line(std::string_view text);

} // namespace tw::devserver
