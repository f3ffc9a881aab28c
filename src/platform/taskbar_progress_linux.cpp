// Linux: the Unity LauncherEntry protocol. The launcher says its progress in a signal on the session
// bus; a dock that knows the desktop entry draws it on the icon. Nobody answers a signal, so a desktop
// without such a dock costs one message. Without a session bus nothing is tried: no bus is started for
// it (libdbus would autolaunch one) and nothing is written to the log or the terminal.
#include "platform/taskbar_progress.h"

#include "base/launcher_window.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tw::platform {
namespace {

constexpr const char* OBJECT_PATH = "/com/tarnwick/launcher";
constexpr const char* INTERFACE = "com.canonical.Unity.LauncherEntry";

void append_entry(DBusMessageIter& dict, const char* key, int type, const void* value)
{
    const char signature[2] = {static_cast<char>(type), '\0'};
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

class LauncherEntry final : public TaskbarProgress
{
public:
    LauncherEntry() : m_app_uri("application://" + std::string(LAUNCHER_DESKTOP_ENTRY)) {}

    ~LauncherEntry() override
    {
        if (m_bus) {
            dbus_connection_close(m_bus);
            dbus_connection_unref(m_bus);
        }
    }

    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    void show(const TaskbarState& state) override
    {
        if (!connect())
            return;
        DBusMessage* message = dbus_message_new_signal(OBJECT_PATH, INTERFACE, "Update");
        if (!message)
            return;
        const char* uri = m_app_uri.c_str();
        const double progress = std::clamp(state.fraction, 0.0, 1.0);
        const dbus_bool_t visible = state.mode != TaskbarMode::none;
        const dbus_bool_t urgent = state.mode == TaskbarMode::error;
        DBusMessageIter args;
        DBusMessageIter dict;
        dbus_message_iter_init_append(message, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &uri);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        append_entry(dict, "progress", DBUS_TYPE_DOUBLE, &progress);
        append_entry(dict, "progress-visible", DBUS_TYPE_BOOLEAN, &visible);
        append_entry(dict, "urgent", DBUS_TYPE_BOOLEAN, &urgent);
        dbus_message_iter_close_container(&args, &dict);
        dbus_connection_send(m_bus, message, nullptr);
        dbus_connection_flush(m_bus);
        dbus_message_unref(message);
    }

    void native_event(std::string_view, const void*) override {}

private:
    // One attempt per run: a session that had no bus at the first report has none later either.
    bool connect()
    {
        if (m_bus && !dbus_connection_get_is_connected(m_bus)) {
            dbus_connection_unref(m_bus);
            m_bus = nullptr;
        }
        if (m_bus || m_tried)
            return m_bus != nullptr;
        m_tried = true;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            return false;
        // libdbus may set SIGPIPE to ignored for the whole process (and so for every program the launcher
        // starts); it is told not to. Its writes to the bus socket never raise the signal (MSG_NOSIGNAL).
        dbus_connection_set_change_sigpipe(FALSE);
        DBusError error;
        dbus_error_init(&error);
        // A private connection: the toolkit may share the process's common one, and closes it its way.
        m_bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (!m_bus)
            return false;
        // A bus that goes away must not take the launcher with it (libdbus's default is exit()).
        dbus_connection_set_exit_on_disconnect(m_bus, FALSE);
        return true;
    }

    std::string m_app_uri;
    DBusConnection* m_bus = nullptr;
    bool m_tried = false;
};

} // namespace

std::unique_ptr<TaskbarProgress> make_taskbar_progress(WindowHandle)
{
    return std::make_unique<LauncherEntry>();
}

} // namespace tw::platform
