/*
 * Checks host names before they go to a diagnostic tool, and waits for a started tool until it
 * ends, its time runs out or the caller's stop function says so.
 */
#include "platform/diag_tools.h"

#include "platform/child_process.h"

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

ToolEnd wait_tool(ChildProcess& child, std::chrono::milliseconds limit, const ToolStop& stop)
{
    using clock = std::chrono::steady_clock;
    // A stop is asked a few times a second: the tool ends soon after, whatever its own pace.
    constexpr std::chrono::milliseconds SLICE{100};
    const auto deadline = clock::now() + limit;
    ToolEnd end = ToolEnd::timed_out;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        // With a limit of 250 ms and a `stop`, the waits are about 100, 100 and 50 ms; without
        // one, a single wait covers the whole limit.
        if (child.wait_for(stop ? std::min(left, SLICE) : left))
            return ToolEnd::finished;
        if (stop && stop()) {
            end = ToolEnd::stopped;
            break;
        }
    }
    child.kill();
    child.wait();
    return end;
}

} // namespace tw::platform
