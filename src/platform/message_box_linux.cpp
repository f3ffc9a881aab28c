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
    if (auto zenity = find_program("zenity").string(); !zenity.empty()) {
        if (run_and_wait({zenity, "--warning", "--no-markup", "--title=" + title, "--text=" + text}))
            return;
    }
    if (auto kdialog = find_program("kdialog").string(); !kdialog.empty()) {
        if (run_and_wait({kdialog, "--title", title, "--sorry", text}))
            return;
    }
    if (auto xmessage = find_program("xmessage").string(); !xmessage.empty())
        run_and_wait({xmessage, "-center", "-buttons", "OK", "-title", title, text});
}

} // namespace tw::platform
