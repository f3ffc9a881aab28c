// Linux: the kernel keeps the resolved path of the running image in /proc/self/exe.
#include "platform/executable.h"

namespace tw::platform {

std::filesystem::path executable_path()
{
    return std::filesystem::weakly_canonical(std::filesystem::read_symlink("/proc/self/exe"));
}

} // namespace tw::platform
