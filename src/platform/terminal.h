// Whether a standard stream is a terminal a person watches, and how wide it is.
#pragma once

#include <cstdio>

namespace tw::platform {

bool is_terminal(std::FILE* stream);
// Columns of the terminal behind the stream; 80 when it does not tell.
int terminal_columns(std::FILE* stream);

} // namespace tw::platform
