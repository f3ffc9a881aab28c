// Waits on an X11 display for a viewable window of a given title and prints when it became so.
//
// An instrument of bench/startup/run.sh, not part of the launcher: it talks X11 directly because what
// it measures is the X server's view of the window. It prints "ready" once it listens, then the wall
// clock in microseconds since the epoch (bash's EPOCHREALTIME without the dot) when a window titled
// exactly --name is viewable: mapped with all its ancestors, as the player sees it. It wakes on the
// root window's events (the window manager maps its frames there and lists its clients on it), with a
// short fallback poll, so it neither misses the moment nor takes the processor from what it measures.
//
// Usage: tw_window_watch --name TITLE [--timeout-ms N]     exit 0: seen; 1: not seen in time; 2: usage
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

struct Display
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;

    std::string title(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, property, type, 0, 256), nullptr),
            &std::free);
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }

    bool viewable(xcb_window_t window) const
    {
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                            nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::vector<xcb_window_t> children(xcb_window_t window) const
    {
        Reply<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        if (!reply)
            return {};
        const xcb_window_t* first = xcb_query_tree_children(reply.get());
        return {first, first + xcb_query_tree_children_length(reply.get())};
    }

    // Depth first over the whole tree: the client window sits inside the window manager's frame.
    bool find_viewable(xcb_window_t window, const std::string& name) const
    {
        for (const xcb_window_t child : children(window)) {
            if (!viewable(child))
                continue; // nothing below an unmapped window is seen either
            std::string text = title(child, net_wm_name, utf8_string);
            if (text.empty())
                text = title(child, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            if (text == name || find_viewable(child, name))
                return true;
        }
        return false;
    }
};

long long now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string name;
    long timeout_ms = 60000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--name") == 0)
            name = argv[i + 1];
        else if (std::strcmp(argv[i], "--timeout-ms") == 0)
            timeout_ms = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (name.empty() || timeout_ms <= 0) {
        std::fprintf(stderr, "usage: %s --name TITLE [--timeout-ms N]\n", argv[0]);
        return 2;
    }
    Display display;
    int screen_number = 0;
    display.connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(display.connection)) {
        std::fprintf(stderr, "tw_window_watch: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    display.root = screens.data->root;
    display.net_wm_name = atom(display.connection, "_NET_WM_NAME");
    display.utf8_string = atom(display.connection, "UTF8_STRING");
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(display.connection, display.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(display.connection);
    std::printf("ready\n");
    std::fflush(stdout);

    constexpr int FALLBACK_POLL_MS = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fd{xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (display.find_viewable(display.root, name)) {
            std::printf("%lld\n", now_us());
            xcb_disconnect(display.connection);
            return 0;
        }
        poll(&fd, 1, FALLBACK_POLL_MS);
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection))
            std::free(event);
        if (xcb_connection_has_error(display.connection))
            break;
    }
    xcb_disconnect(display.connection);
    return 1;
}
