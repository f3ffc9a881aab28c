// Windows: the system's own tools, taken from the system folder and started without a console window
// (the child-process layer's CREATE_NO_WINDOW).
#include "platform/diag_tools.h"

#include "base/errors.h"
#include "platform/child_process.h"

#include <windows.h>

#include <fstream>
#include <vector>

namespace tw::platform {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

fs::path require_program(const std::string& name)
{
    fs::path program = find_system_program(name);
    if (program.empty())
        throw OsError(ERROR_FILE_NOT_FOUND, "Failed start: " + name + ": not found", name);
    return program;
}

// Runs argv (argv[0] found in the system folder); its output goes to `output` unless that is empty.
ToolEnd run_tool(std::vector<std::string> argv, const fs::path& output, milliseconds limit,
                 const ToolStop& stop)
{
    argv[0] = require_program(argv[0]).string();
    ChildOptions options;
    options.argv = std::move(argv);
    if (output.empty()) {
        options.quiet = true;
    } else {
        std::ofstream truncate(output, std::ios::binary | std::ios::trunc);
        if (!truncate)
            throw OsError(static_cast<int>(GetLastError()), "Failed open: " + output.string(),
                          output.string());
        options.output_file = output;
    }
    ChildProcess child(options);
    return wait_tool(child, limit, stop);
}

} // namespace

ToolEnd run_dxdiag(const fs::path& report, milliseconds limit, const ToolStop& stop)
{
    // dxdiag writes its text report only when "/t" names the file.
    return run_tool({"dxdiag", "/t", report.string()}, {}, limit, stop);
}

ToolEnd run_msinfo32(const fs::path& report, milliseconds limit, const ToolStop& stop)
{
    return run_tool({"msinfo32", "/nfo", report.string()}, {}, limit, stop);
}

ToolEnd run_ping(const std::string& host, const fs::path& output, milliseconds limit, const ToolStop& stop)
{
    return run_tool({"ping", "/n", "10", host}, output, limit, stop);
}

ToolEnd run_tracert(const std::string& host, const fs::path& output, milliseconds limit, const ToolStop& stop)
{
    return run_tool({"tracert", host}, output, limit, stop);
}

} // namespace tw::platform
