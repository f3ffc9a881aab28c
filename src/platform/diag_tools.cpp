#include "platform/diag_tools.h"

#include <algorithm>

namespace tw::platform {

bool is_tool_host(const std::string& host)
{
    if (host.empty() || host.size() > 253 || host.front() == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == ':' || c == '_';
    });
}

} // namespace tw::platform
