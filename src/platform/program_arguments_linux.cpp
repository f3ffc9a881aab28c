// Linux: main()'s arguments are the bytes the program was given.
#include "platform/program_arguments.h"

namespace tw::platform {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace tw::platform
