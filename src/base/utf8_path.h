// Paths to and from UTF-8 text, alike on every system. The launcher's text, its programs' arguments and
// the channels between its processes are UTF-8, while std::filesystem::path reads a narrow string in the
// C library's locale on Windows (mingw-w64: every byte one character), so a root under "Игры" would
// become another folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace tw
