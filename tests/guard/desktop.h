// What the guard's tests run on: an Xvfb display of their own (with a window manager and a tray when
// asked), launchers started in scratch game folders that share one temporary folder, and questions to
// the X server asked through the standard X tools, not through the code under test.
#pragma once

#include "platform/child_process.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

using Window = unsigned long;

struct DesktopOptions
{
    bool window_manager = true;
    bool tray = false;
};

class XDisplay
{
public:
    explicit XDisplay(DesktopOptions options = {});
    ~XDisplay();

    const std::string& name() const { return m_name; }
    // A tool run to its end on this display.
    ProcessResult tool(std::vector<std::string> argv) const;

    std::optional<Window> active_window() const;
    Window input_focus() const;
    // "IsViewable", "IsUnMapped" or "IsUnviewable".
    std::string map_state(Window window) const;
    std::vector<Window> client_list() const;
    // Every window whose WM_CLASS holds `klass`, hidden ones included.
    std::vector<Window> windows_of_class(const std::string& klass) const;

private:
    ScratchDir m_scratch; // the window manager's messages
    std::string m_name;
    std::unique_ptr<platform::ChildProcess> m_server;
    std::unique_ptr<platform::ChildProcess> m_window_manager;
    std::unique_ptr<platform::ChildProcess> m_tray;
};

// Polls `condition` until it holds, for at most `limit`; its last answer.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A program that keeps running: standard input for commands, standard output read line by line in
// the background.
class Running
{
public:
    Running(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
    ~Running();

    long pid() const { return m_child->pid(); }
    void send(const std::string& line) { m_child->write_line(line); }
    // The rest of the first line that begins with `prefix`, waiting for it up to `limit`.
    std::optional<std::string> wait_line(const std::string& prefix,
                                         std::chrono::seconds limit = std::chrono::seconds(30));
    // The exit code once it has ended by itself (-1 after a signal); no value while it still runs.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    std::unique_ptr<platform::ChildProcess> m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
};

// A launcher build installed as "Tarnwick Launcher" in a game folder of its own; every launcher of a
// test shares one temporary folder, where the pid file lives.
class LauncherFolder
{
public:
    explicit LauncherFolder(const std::filesystem::path& build);
    std::filesystem::path exe() const;
    std::string log() const;

private:
    ScratchDir m_root;
};

std::map<std::string, std::string> launcher_env(const XDisplay& display, const std::filesystem::path& temp);

// The process id the pid file records; no value when it is missing or damaged.
std::optional<long> recorded_pid(const std::filesystem::path& temp);

} // namespace tw::test
