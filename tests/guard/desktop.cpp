// Displays, running programs and launcher folders for the guard's tests.
#include "guard/desktop.h"

#include "core/config/config.h"
#include "core/records/record_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// Runs the program through env(1), so the changes touch only the child and not the test process.
// As env replaces itself with the program, the child's pid is the program's own, which the tests
// compare with the pid file.
std::vector<std::string> with_env(const std::map<std::string, std::string>& env,
                                  std::vector<std::string> argv)
{
    // Our own test environment would give them the offscreen platform and maybe a session bus.
    std::vector<std::string> out = {
        "/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "WAYLAND_DISPLAY"};
    // Assignments stand after the -u options and before the program. A name that is unset above
    // can therefore still be given through the map: QT_QPA_PLATFORM=offscreen reaches the
    // launcher.
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::unique_ptr<platform::ChildProcess> start_quiet(const std::string& display, std::vector<std::string> argv)
{
    return std::make_unique<platform::ChildProcess>(
        platform::ChildOptions{.argv = with_env({{"DISPLAY", display}}, std::move(argv)), .quiet = true});
}

// Picks the window ids out of a tool's output and drops each word that is not wholly a number.
// From "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x1400003" only 20971523 is left. Text without a
// number gives an empty list.
std::vector<Window> numbers(const std::string& text)
{
    std::vector<Window> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        // xprop separates the ids of a list with commas: "0x1400003," must lose its comma to count
        // as a number.
        if (word.back() == ',')
            word.pop_back();
        try {
            size_t used = 0;
            // Base 0 reads both the hexadecimal ids of xprop and the decimal ones of xdotool.
            const Window value = std::stoul(word, &used, 0);
            // stoul stops at the first character that does not fit, so "12ab" would pass as 12
            // without this check.
            if (used == word.size())
                out.push_back(value);
        } catch (const std::exception&) {
        }
    }
    return out;
}

} // namespace

XDisplay::XDisplay(DesktopOptions options)
{
    // The server picks a free display itself and reports it once it accepts connections. Without
    // -noreset it resets whenever its last client leaves, and a client connecting just then (the
    // window manager after a probe) is refused.
    m_server = std::make_unique<platform::ChildProcess>(
        platform::ChildOptions{.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                        "-screen", "0", "1024x768x24"},
                               .pipe_output = true});
    std::string number;
    if (!m_server->read_line(number) || number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_name = ":" + number;

    if (options.window_manager) {
        // Its messages go to a file of its own, so a start that fails can say why.
        const fs::path wm_log = m_scratch.path() / "openbox.log";
        m_window_manager = std::make_unique<platform::ChildProcess>(platform::ChildOptions{
            .argv = with_env({{"DISPLAY", m_name}}, {"/usr/bin/openbox", "--sm-disable"}),
            .output_file = wm_log});
        // The window manager sets this property on the root window once it is in charge. Before
        // that xprop prints no window id, and windows mapped too early would go unmanaged.
        const bool ready = eventually([&] {
            return tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                   std::string::npos;
        });
        if (!ready) {
            const bool alive = m_window_manager->is_alive();
            throw std::runtime_error("the window manager did not start on " + m_name +
                                     (alive ? " (still running)" : " (ended)") + ": " +
                                     (fs::exists(wm_log) ? read_file(wm_log) : std::string()));
        }
    }
    if (options.tray) {
        m_tray = start_quiet(m_name, {"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                                      "request", "--height", "24", "--SetDockType", "true"});
    }
}

XDisplay::~XDisplay()
{
    // Clients first, so none of them sees its server go.
    m_tray.reset();
    m_window_manager.reset();
    // Asked to end, the server removes its socket and lock; killed, it leaves them behind.
    m_server->terminate();
    if (!m_server->wait_for(std::chrono::seconds(5)))
        m_server->kill();
    m_server.reset();
}

ProcessResult XDisplay::tool(std::vector<std::string> argv) const
{
    return run_process(with_env({{"DISPLAY", m_name}}, std::move(argv)));
}

std::optional<Window> XDisplay::active_window() const
{
    // A window id of 0x0 means that no window is active, and is reported like a missing property.
    const auto found = numbers(tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out);
    if (found.empty() || found.back() == 0)
        return std::nullopt;
    return found.back();
}

Window XDisplay::input_focus() const
{
    // With -f the tool names the window that really holds the focus, instead of looking for a
    // parent that has a class.
    const auto found = numbers(tool({"xdotool", "getwindowfocus", "-f"}).out);
    return found.empty() ? 0 : found.front();
}

// Cuts the word after "Map State: " up to the end of its line. Output without that key, as for a
// window that no longer exists, gives "gone", so polling callers need no error handling.
std::string XDisplay::map_state(Window window) const
{
    const std::string out = tool({"xwininfo", "-id", std::to_string(window)}).out;
    const std::string key = "Map State: ";
    const auto at = out.find(key);
    if (at == std::string::npos)
        return "gone";
    const auto begin = at + key.size();
    return out.substr(begin, out.find('\n', begin) - begin);
}

std::vector<Window> XDisplay::client_list() const
{
    return numbers(tool({"xprop", "-root", "_NET_CLIENT_LIST"}).out);
}

std::vector<Window> XDisplay::windows_of_class(const std::string& klass) const
{
    return numbers(tool({"xdotool", "search", "--class", klass}).out);
}

// The reader thread starts in the body, not in the initialiser list: it uses the mutex, the
// condition and the deque, which are declared after m_reader and so are built later.
Running::Running(std::vector<std::string> argv, const std::map<std::string, std::string>& env)
    : m_child(std::make_unique<platform::ChildProcess>(platform::ChildOptions{
          .argv = with_env(env, std::move(argv)), .pipe_input = true, .pipe_output = true}))
{
    m_reader = std::thread([this] {
        // The blocking read happens outside the lock, so a silent program does not hold up
        // wait_line.
        for (std::string line; m_child->read_line(line);) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
    });
}

// The program is killed before the join, because the reader stays in read_line while the output is
// open. The join must come before the members go, since the thread uses them.
Running::~Running()
{
    m_child->kill();
    m_child->wait();
    m_reader.join();
}

// Searches from the first line on every wake-up and removes nothing. A line printed before the
// call is found too, and asking twice for one prefix gives the same line. "ready " on "ready
// 20971523" gives "20971523"; a line equal to the prefix gives an empty string, which still counts
// as found.
std::optional<std::string> Running::wait_line(const std::string& prefix, std::chrono::seconds limit)
{
    std::unique_lock lock(m_mutex);
    std::optional<std::string> found;
    m_changed.wait_for(lock, limit, [&] {
        for (const auto& line : m_lines) {
            if (line.starts_with(prefix)) {
                found = line.substr(prefix.size());
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<int> Running::wait_exit(std::chrono::seconds limit)
{
    return m_child->wait_for(limit);
}

// The copy keeps the build's permissions, so it can be executed, and its file name is what makes
// the guard see a launcher.
LauncherFolder::LauncherFolder(const fs::path& build)
{
    fs::copy_file(build, exe());
}

fs::path LauncherFolder::exe() const
{
    return m_root / std::string(config::LAUNCHER_NAME);
}

// Reads the whole file anew on each call, so it can be polled while the launcher writes; before
// the first line it is empty.
std::string LauncherFolder::log() const
{
    const fs::path path = m_root / "launcher.log";
    return fs::exists(path) ? read_file(path) : std::string();
}

// Launchers given the same `temp` meet at the same pid file; a different one keeps tests apart.
std::map<std::string, std::string> launcher_env(const XDisplay& display, const fs::path& temp)
{
    return {{"DISPLAY", display.name()}, {"TMPDIR", temp.string()}};
}

std::optional<long> recorded_pid(const fs::path& temp)
{
    const auto result = common::read_record(temp / "Tarnwick_Launcher.pid", common::PWD());
    if (!result.value)
        return std::nullopt;
    // A readable record that holds something other than an integer counts as no pid.
    const auto* pid = result.value->get_if<std::int64_t>();
    if (!pid)
        return std::nullopt;
    return static_cast<long>(*pid);
}

} // namespace tw::test
