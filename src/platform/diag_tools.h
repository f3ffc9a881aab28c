// The system tools behind the diagnostics archive: two system reports, echo requests and route traces.
// Each runner waits for its tool at most `limit` and then kills it, so a hung tool cannot hold the
// collection. A tool that cannot be started (missing from the search path) throws tw::OsError; a tool
// that runs and fails is no error: its output file holds whatever it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tw::platform {

enum class ToolEnd
{
    finished,
    timed_out, // killed at the limit
    stopped,   // killed because `stop` said so
};

// Asked while a tool runs (a few times a second); true ends the tool at once.
using ToolStop = std::function<bool()>;

// The graphics, display and sound report (Windows: dxdiag's text report).
ToolEnd run_dxdiag(const std::filesystem::path& report, std::chrono::milliseconds limit,
                   const ToolStop& stop = {});
// The system information report (Windows: msinfo32 /nfo).
ToolEnd run_msinfo32(const std::filesystem::path& report, std::chrono::milliseconds limit,
                     const ToolStop& stop = {});
// Ten echo requests to `host`; the tool's output, as it wrote it, into `output`.
ToolEnd run_ping(const std::string& host, const std::filesystem::path& output,
                 std::chrono::milliseconds limit, const ToolStop& stop = {});
// A route trace to `host`; the tool's output, as it wrote it, into `output`.
ToolEnd run_tracert(const std::string& host, const std::filesystem::path& output,
                    std::chrono::milliseconds limit, const ToolStop& stop = {});

// Whether `host` can be handed to a tool as a host name: letters, digits, '.', '-', ':' and '_' only,
// not starting with '-' (which a tool would read as an option).
bool is_tool_host(const std::string& host);

class ChildProcess;
// Waits for a started tool at most `limit`, asking `stop` meanwhile; kills it at the limit or the stop.
ToolEnd wait_tool(ChildProcess& child, std::chrono::milliseconds limit, const ToolStop& stop);

} // namespace tw::platform
