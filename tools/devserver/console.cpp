#include "console.h"

#include <iostream>
#include <mutex>

namespace tw::devserver {

void print_line(std::string_view text)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Flushed at once: the demo and the tests read this output while the server runs.
    std::cout << text << std::endl;
}

} // namespace tw::devserver
