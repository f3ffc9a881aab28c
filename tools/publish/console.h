// Progress lines on standard output, so that a long publication shows where it is.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tw::publish {

void print_line(std::string_view text);

template <typename... Args> void say(fmt::format_string<Args...> format, Args&&... args)
{
    print_line(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace tw::publish
