// Progress lines: flushed at once, since publishing large packs takes minutes between lines.
#include "console.h"

#include <iostream>

namespace tw::publish {

void print_line(std::string_view text)
{
    std::cout << text << std::endl;
}

} // namespace tw::publish
