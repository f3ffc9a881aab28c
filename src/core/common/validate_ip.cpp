// Dotted-decimal IPv4 check; signs, blanks and empty parts are refused.
#include "core/common/validate_ip.h"

namespace tw::common {

// Cuts the text at each dot and checks the parts from left to right, stopping at the first bad or
// fifth one.
bool validate_ip(std::string_view s)
{
    int parts = 0;
    while (true) {
        const size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (part.empty() || ++parts > 4)
            return false;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so the value stays at or below 2559 and a long part cannot
            // overflow: "256" fails at its third digit.
            if (value > 255)
                return false;
        }
        if (dot == std::string_view::npos)
            return parts == 4;
        s.remove_prefix(dot + 1);
    }
}

} // namespace tw::common
