// X11 through xcb and the EWMH conventions. A window manager keeps the list of the windows it manages;
// the server's own tree also holds the withdrawn ones (a Qt window hidden to the tray) and is all
// there is without a window manager. Without a display nothing is listed.
#include "platform/top_windows.h"

#include "base/launcher_window.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tw::platform {
namespace {

// ICCCM WM_STATE values.
constexpr std::uint32_t ICONIC_STATE = 3;

// How deep below a child of the root a reparenting window manager may put the client in its frame.
constexpr int FRAME_DEPTH = 3;

template <typename T> struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

struct Desktop::Impl
{
    xcb_connection_t* connection = nullptr;
    int screen_number = 0;
    xcb_window_t root = XCB_NONE;
    xcb_ewmh_connection_t ewmh{};
    bool ewmh_ready = false;
    bool managed = false; // a running window manager keeps the EWMH lists
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t restore = XCB_NONE;

    Impl()
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        connection = xcb_connect(display, &screen_number);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen_number && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            disconnect();
            return;
        }
        root = screens.data->root;
        ewmh_ready = xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr);
        wm_state = atom("WM_STATE");
        restore = atom(RESTORE_MESSAGE_ATOM);
        managed = ewmh_ready && window_manager_running();
    }

    ~Impl() { disconnect(); }

    void disconnect()
    {
        if (ewmh_ready)
            xcb_ewmh_connection_wipe(&ewmh);
        ewmh_ready = false;
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
    }

    xcb_atom_t atom(std::string_view name)
    {
        const auto cookie =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The EWMH check: the root names a window that names itself. A window manager that has gone
    // leaves the root's property behind, but not its window.
    bool window_manager_running()
    {
        xcb_window_t check = XCB_NONE;
        if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root),
                                                    &check, nullptr))
            return false;
        xcb_window_t self = XCB_NONE;
        return xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check),
                                                      &self, nullptr) &&
               self == check;
    }

    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                             std::uint32_t max_words = 1024)
    {
        const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, max_words);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
        std::free(error);
        if (!reply || reply->type == XCB_NONE)
            return nullptr;
        return reply;
    }

    std::optional<std::string> wm_class(xcb_window_t window)
    {
        auto reply = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (!reply)
            return std::nullopt;
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        const auto cookie = xcb_query_tree(connection, window);
        Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, cookie, nullptr));
        if (!reply)
            return {};
        const auto* first = xcb_query_tree_children(reply.get());
        return {first, first + xcb_query_tree_children_length(reply.get())};
    }

    // Client windows at or below `window`: those that carry WM_CLASS, the frames around them skipped.
    void collect_clients(xcb_window_t window, int depth, std::vector<WindowHandle>& out)
    {
        if (wm_class(window)) {
            out.push_back(window);
            return;
        }
        if (depth == 0)
            return;
        for (const auto child : children(window))
            collect_clients(child, depth - 1, out);
    }

    std::optional<std::uint32_t> icccm_state(xcb_window_t window)
    {
        auto reply = property(window, wm_state, wm_state, 2);
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    bool viewable_or_mapped(xcb_window_t window)
    {
        const auto cookie = xcb_get_window_attributes(connection, window);
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(connection, cookie, nullptr));
        return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    }

    void raise(xcb_window_t window)
    {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }

    // Every request has reached the server and been handled before the caller goes on (or exits).
    void sync()
    {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
};

Desktop::Desktop() : m_impl(std::make_unique<Impl>()) {}

Desktop::~Desktop() = default;

std::vector<WindowHandle> Desktop::enum_windows()
{
    auto& x = *m_impl;
    std::vector<WindowHandle> windows;
    if (!x.connection)
        return windows;
    if (x.managed) {
        xcb_ewmh_get_windows_reply_t list{};
        if (xcb_ewmh_get_client_list_reply(&x.ewmh, xcb_ewmh_get_client_list(&x.ewmh, x.screen_number), &list,
                                           nullptr)) {
            windows.assign(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
        }
    }
    std::vector<WindowHandle> in_tree;
    for (const auto child : x.children(x.root))
        x.collect_clients(child, FRAME_DEPTH, in_tree);
    for (const auto window : in_tree) {
        if (std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.push_back(window);
    }
    return windows;
}

std::string Desktop::class_name(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection)
        return {};
    // Two strings, each ended by a zero byte: the instance name, then the class.
    const auto value = x.wm_class(static_cast<xcb_window_t>(window));
    if (!value)
        return {};
    const auto end_of_instance = value->find('\0');
    if (end_of_instance == std::string::npos)
        return {};
    const std::string rest = value->substr(end_of_instance + 1);
    return rest.substr(0, rest.find('\0'));
}

std::string Desktop::window_text(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection)
        return {};
    const auto id = static_cast<xcb_window_t>(window);
    if (x.ewmh_ready) {
        xcb_ewmh_get_utf8_strings_reply_t name{};
        if (xcb_ewmh_get_wm_name_reply(&x.ewmh, xcb_ewmh_get_wm_name(&x.ewmh, id), &name, nullptr)) {
            std::string text(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
            return text;
        }
    }
    auto reply = x.property(id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (!reply || reply->format != 8)
        return {};
    const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply.get()));
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    if (reply->type != XCB_ATOM_STRING) // Qt writes UTF-8 here too
        return std::string(reinterpret_cast<const char*>(data), length);
    std::string text; // STRING is Latin-1
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

ProcessId Desktop::process_id(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection || !x.ewmh_ready)
        return 0;
    std::uint32_t pid = 0;
    const auto id = static_cast<xcb_window_t>(window);
    if (!xcb_ewmh_get_wm_pid_reply(&x.ewmh, xcb_ewmh_get_wm_pid(&x.ewmh, id), &pid, nullptr))
        return 0;
    return pid;
}

bool Desktop::is_visible(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window);
    return x.viewable_or_mapped(id) || x.icccm_state(id) == ICONIC_STATE;
}

void Desktop::show_normal(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection)
        return;
    const auto id = static_cast<xcb_window_t>(window);
    // A window manager turns the map request of an iconified window into its restoration, and the
    // stacking request into a raise of its frame.
    xcb_map_window(x.connection, id);
    x.raise(id);
    x.sync();
}

void Desktop::show_from_tray(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection || x.restore == XCB_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = x.restore;
    event.data.data32[0] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window.
    xcb_send_event(x.connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    x.sync();
}

bool Desktop::set_foreground(WindowHandle window)
{
    auto& x = *m_impl;
    if (!x.connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window);
    if (x.managed) {
        // As a pager asks: the user started us to get this window, which focus-stealing prevention honours.
        xcb_ewmh_request_change_active_window(&x.ewmh, x.screen_number, id, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
    } else {
        x.raise(id);
        xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    }
    x.sync();
    return true;
}

} // namespace tw::platform
