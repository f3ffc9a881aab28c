// Where the running executable lives, and how executables are named on this platform.
#pragma once

#include <filesystem>
#include <string_view>

namespace tw::platform {

#ifdef _WIN32
inline constexpr std::string_view EXE_SUFFIX = ".exe";
#else
inline constexpr std::string_view EXE_SUFFIX = "";
#endif

// Absolute path of the running executable, every link resolved, independent of the working folder.
std::filesystem::path executable_path();

} // namespace tw::platform
