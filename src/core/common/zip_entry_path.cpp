// Entry names are outside input: they decide where bytes are written, so they are reduced first.
#include "core/common/zip_entry_path.h"

#include "platform/file_names.h"

#include <string>

namespace tw::common::detail {

std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::filesystem::path> entry_relative_path(std::string_view entry_name)
{
    std::string_view rest = entry_name;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);
    // Joined as text and converted once: a path built component by component re-parses itself each time.
    std::string relative;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("/\\");
        const std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (component.empty() || component == "." || component == "..")
            continue;
        if (!relative.empty())
            relative.push_back(static_cast<char>(std::filesystem::path::preferred_separator));
        relative += platform::plain_name_component(std::string(component));
    }
    if (relative.empty())
        return std::nullopt;
    return utf8_path(relative);
}

bool is_folder_entry(std::string_view entry_name)
{
    return !entry_name.empty() && (entry_name.back() == '/' || entry_name.back() == '\\');
}

} // namespace tw::common::detail
