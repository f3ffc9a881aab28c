// Names from outside input that must mean one plain file on Windows too.
#include "core/common/portable_names.h"

#include <algorithm>
#include <array>
#include <string>

namespace tw::common {
namespace {

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_device_name(std::string_view component)
{
    // Windows takes the part before the first dot, blanks and dots at its end dropped.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.remove_suffix(1);
    const std::string name = upper_ascii(stem);
    static const std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(fixed.begin(), fixed.end(), name) != fixed.end())
        return true;
    if (name.starts_with("COM") || name.starts_with("LPT")) {
        const std::string_view number = std::string_view(name).substr(3);
        // A digit, or the superscripts one, two and three in UTF-8, which Windows counts as digits here.
        return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
               number == "\xC2\xB2" || number == "\xC2\xB3";
    }
    return false;
}

} // namespace

bool is_plain_windows_name(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        return false;
    for (std::size_t i = 0; i < component.size(); ++i) {
        const auto c = static_cast<unsigned char>(component[i]);
        if (c < 0x20 || c == 0x7F ||
            std::string_view("<>:\"|?*/\\").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
        if (c == '~' && i + 1 < component.size() && component[i + 1] >= '0' && component[i + 1] <= '9')
            return false;
    }
    if (component.back() == '.' || component.back() == ' ')
        return false;
    return !is_device_name(component);
}

} // namespace tw::common
