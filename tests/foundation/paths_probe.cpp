// Prints the path roots this process computes, for the tests that start it from elsewhere.
#include "core/config/config.h"

#include <iostream>

int main()
{
    const auto& path = tw::config::PATH();
    std::cout << "EXE_PATH=" << path.EXE_PATH.string() << "\n"
              << "EXE_FILENAME=" << path.EXE_FILENAME << "\n"
              << "ROOT_DIR=" << path.ROOT_DIR.string() << "\n"
              << "APPLICATION_PATH=" << path.APPLICATION_PATH.string() << "\n"
              << "LOG_PATH=" << path.LOG_PATH.string() << "\n";
    return 0;
}
