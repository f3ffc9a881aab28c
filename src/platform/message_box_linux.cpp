// Linux: the desktop's dialog tool (zenity, kdialog or xmessage) when a display is there; the text
// always goes to standard error as well, so a start without a desktop still tells what happened.
#include "platform/message_box.h"

#include "platform/child_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

std::string find_in_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

bool has_display()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Runs the program with the given arguments (never through a shell) and waits for it.
bool run_and_wait(const std::vector<std::string>& args)
{
    try {
        return run_child(ChildOptions{.argv = args}) != 127;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void show_native_warning_box(const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (!has_display())
        return;
    if (auto zenity = find_in_path("zenity"); !zenity.empty()) {
        if (run_and_wait({zenity, "--warning", "--no-markup", "--title=" + title, "--text=" + text}))
            return;
    }
    if (auto kdialog = find_in_path("kdialog"); !kdialog.empty()) {
        if (run_and_wait({kdialog, "--title", title, "--sorry", text}))
            return;
    }
    if (auto xmessage = find_in_path("xmessage"); !xmessage.empty())
        run_and_wait({xmessage, "-center", "-buttons", "OK", "-title", title, text});
}

} // namespace tw::platform
