// Linux: the reports are put together from /proc, /etc/os-release and the usual tools (each section
// says what was unavailable); echo requests with `ping -c 10`, route traces with traceroute or, where
// it is missing, tracepath.
#include "platform/diag_tools.h"

#include "base/errors.h"
#include "platform/child_process.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::platform {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// No single section may take long: these tools answer at once or hang.
constexpr milliseconds SECTION_LIMIT{30000};

[[noreturn]] void throw_missing(const std::string& name)
{
    // Has the same form as a failed start in ChildProcess, so callers handle a tool missing from
    // PATH and one that fails to exec alike.
    throw OsError(ENOENT, "Failed start: " + name + ": " + std::strerror(ENOENT), name);
}

void truncate_file(const fs::path& path)
{
    // ChildProcess opens its output file for appending, so old content has to be removed here
    // first.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw OsError(errno, "Failed open: " + path.string() + ": " + std::strerror(errno), path.string());
}

fs::path require_program(const std::string& name)
{
    fs::path program = find_system_program(name);
    if (program.empty())
        throw_missing(name);
    return program;
}

// Runs argv (argv[0] already found) with its output appended to `output`.
ToolEnd run_into(std::vector<std::string> argv, const fs::path& output, milliseconds limit,
                 const ToolStop& stop)
{
    ChildOptions options;
    options.argv = std::move(argv);
    options.output_file = output;
    // Both standard output and standard error of the tool end up in the file, so its error
    // messages are kept too.
    ChildProcess child(options);
    return wait_tool(child, limit, stop);
}

// A missing tool leaves no output file behind.
ToolEnd run_to_file(std::vector<std::string> argv, const fs::path& output, milliseconds limit,
                    const ToolStop& stop)
{
    // ChildProcess does not search PATH, so the name is replaced by the full path found.
    argv[0] = require_program(argv[0]).string();
    truncate_file(output);
    return run_into(std::move(argv), output, limit, stop);
}

std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Copies up to the end of the stream without asking for a size, since files in /proc report a
    // size of 0. A file that cannot be opened gives an empty text.
    text << file.rdbuf();
    return text.str();
}

// Builds a report section by section; what could not be read is said so in its section.
class Report
{
public:
    // The limit holds for each tool separately: 10 s stays 10 s, while 120 s is cut to the 30 s of
    // SECTION_LIMIT.
    Report(fs::path path, milliseconds limit, ToolStop stop)
        : m_path(std::move(path)), m_scratch(m_path.string() + ".part"),
          m_limit(std::min(limit, SECTION_LIMIT)), m_stop(std::move(stop))
    {}

    bool stopped() const { return m_stop && m_stop(); }

    void title(const std::string& text) { m_text << "\n== " << text << " ==\n"; }

    void file(const fs::path& path, const std::string& only_with = {})
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            m_text << path.string() << ": unavailable\n";
            return;
        }
        filtered(read_text(path), only_with, path.string());
    }

    void tool(const std::vector<std::string>& argv, const std::string& only_with = {})
    {
        // Once the stop is given, the remaining tools are skipped, but file() sections are still
        // added and the report is still written.
        if (stopped())
            return;
        std::string label;
        for (const auto& arg : argv)
            label += (label.empty() ? "" : " ") + arg;
        // A tool that is missing or cannot start costs only its own section: the error becomes a
        // line of the report and the next section follows.
        try {
            std::vector<std::string> command = argv;
            command[0] = require_program(argv[0]).string();
            // All tools share the scratch file; without this the output of the previous one would
            // appear again.
            truncate_file(m_scratch);
            const ToolEnd end = run_into(std::move(command), m_scratch, m_limit, m_stop);
            // Added before the end is looked at, so a tool killed halfway still contributes what
            // it wrote.
            filtered(read_text(m_scratch), only_with, label);
            if (end == ToolEnd::timed_out)
                m_text << label << ": stopped after " << m_limit.count() / 1000 << " s\n";
        } catch (const OsError&) {
            m_text << label << ": unavailable\n";
        }
    }

    void write()
    {
        std::error_code ignored;
        // The scratch file may not exist, for instance when no tool was found, so a failed removal
        // is ignored.
        fs::remove(m_scratch, ignored);
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << m_text.str();
        // The flush brings out write errors while they can still be thrown; the stream's
        // destructor would swallow them. A failed open ends up here as well.
        if (!out.flush())
            throw OsError(errno, "Failed write: " + m_path.string() + ": " + std::strerror(errno),
                          m_path.string());
    }

private:
    // Keeps only the lines that contain `only_with` (all lines when it is empty).
    void filtered(const std::string& text, const std::string& only_with, const std::string& label)
    {
        // Unfiltered text gets a closing newline if it lacks one, so that the next title or
        // message starts on its own line.
        if (only_with.empty()) {
            m_text << text;
            if (!text.empty() && text.back() != '\n')
                m_text << '\n';
            return;
        }
        std::istringstream lines(text);
        bool any = false;
        for (std::string line; std::getline(lines, line);)
            if (line.find(only_with) != std::string::npos) {
                m_text << line << '\n';
                any = true;
            }
        // Tells an empty result from a section that was not run: lspci without a match gives
        // "lspci -nn: no VGA lines".
        if (!any)
            m_text << label << ": no " << only_with << " lines\n";
    }

    // Must stay declared before m_scratch, whose initializer reads it; members are initialized in
    // the order of declaration.
    fs::path m_path;
    fs::path m_scratch;
    milliseconds m_limit;
    ToolStop m_stop;
    std::ostringstream m_text;
};

} // namespace

ToolEnd run_dxdiag(const fs::path& report, milliseconds limit, const ToolStop& stop)
{
    Report r(report, limit, stop);
    r.title("System");
    r.tool({"uname", "-a"});
    r.file("/etc/os-release", "PRETTY_NAME");
    r.title("Processor");
    r.file("/proc/cpuinfo", "model name");
    r.title("Memory");
    r.file("/proc/meminfo", "MemTotal");
    r.title("Display devices");
    // Run twice because filtered() keeps the lines for a single text only, and the two kinds of
    // device carry different ones.
    r.tool({"lspci", "-nn"}, "VGA");
    r.tool({"lspci", "-nn"}, "3D");
    r.title("OpenGL");
    r.tool({"glxinfo", "-B"});
    r.title("Displays");
    r.tool({"xrandr", "--query"});
    r.title("Sound devices");
    r.file("/proc/asound/cards");
    r.write();
    // A tool that hit its limit is noted only in the report's text; the result here is `stopped`
    // or `finished`, from asking the stop once more.
    return r.stopped() ? ToolEnd::stopped : ToolEnd::finished;
}

ToolEnd run_msinfo32(const fs::path& report, milliseconds limit, const ToolStop& stop)
{
    Report r(report, limit, stop);
    r.title("System summary");
    r.tool({"uname", "-a"});
    r.file("/etc/os-release");
    r.file("/proc/uptime");
    r.title("Processor");
    r.file("/proc/cpuinfo");
    r.title("Memory");
    r.file("/proc/meminfo");
    r.title("Devices");
    r.tool({"lspci"});
    r.tool({"lsusb"});
    r.title("Storage");
    r.tool({"lsblk"});
    r.tool({"df", "-h"});
    r.title("Network adapters");
    r.tool({"ip", "address"});
    r.title("Loaded drivers");
    r.file("/proc/modules");
    // Sections live in memory until here, so an exception before this point leaves the report file
    // untouched.
    r.write();
    return r.stopped() ? ToolEnd::stopped : ToolEnd::finished;
}

ToolEnd run_ping(const std::string& host, const fs::path& output, milliseconds limit, const ToolStop& stop)
{
    // The host is an argument of its own and no shell is involved, so nothing splits or expands
    // it.
    return run_to_file({"ping", "-c", "10", host}, output, limit, stop);
}

ToolEnd run_tracert(const std::string& host, const fs::path& output, milliseconds limit, const ToolStop& stop)
{
    // Only the choice is made here; run_to_file() looks the program up again to get its path.
    if (!find_system_program("traceroute").empty())
        return run_to_file({"traceroute", host}, output, limit, stop);
    if (!find_system_program("tracepath").empty())
        return run_to_file({"tracepath", host}, output, limit, stop);
    // With neither tool present the error names traceroute, the first choice. The call does not
    // return, so no result is needed after it.
    throw_missing("traceroute");
}

} // namespace tw::platform
