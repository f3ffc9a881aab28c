// The Linux taskbar progress on a real, private session bus: the Unity LauncherEntry Update signal as a
// dock receives it, one per state; without a bus, or after the bus has gone, nothing fails and nothing is
// printed.
#include "base/launcher_window.h"
#include "platform/child_process.h"
#include "platform/taskbar_progress.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tw::platform {
namespace {

using Value = std::variant<double, bool>;

struct Update
{
    std::string path;
    std::string signature;
    std::string app_uri;
    std::map<std::string, Value> properties;
};

// The session bus variable for the life of the guard.
class BusAddress
{
public:
    explicit BusAddress(const char* value)
    {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_old = old;
        if (value)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", value, 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~BusAddress()
    {
        if (m_old)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    BusAddress(const BusAddress&) = delete;
    BusAddress& operator=(const BusAddress&) = delete;

private:
    std::optional<std::string> m_old;
};

// A session bus of the test's own, in its scratch folder.
class PrivateBus
{
    test::ScratchDir m_scratch; // before the address made from it

public:
    PrivateBus() : address("unix:path=" + (m_scratch / "bus").string())
    {
        const auto started = test::run_process({find_program("dbus-daemon").string(), "--session",
                                                "--address=" + address, "--fork", "--print-pid=1"});
        EXPECT_EQ(started.exit_status, 0) << started.err;
        m_pid = std::atoi(started.out.c_str());
        EXPECT_GT(m_pid, 0) << started.out;
    }
    ~PrivateBus() { stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    void stop()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        m_pid = 0;
    }

    const std::string address;

private:
    pid_t m_pid = 0;
};

// A dock's side: subscribed to LauncherEntry signals before anything is sent (the match is confirmed by
// the bus), so none can be missed.
class Dock
{
public:
    explicit Dock(const std::string& address)
    {
        // The test process's signal dispositions stay as the launcher's would be.
        dbus_connection_set_change_sigpipe(FALSE);
        DBusError error;
        dbus_error_init(&error);
        m_bus = dbus_connection_open_private(address.c_str(), &error);
        if (m_bus && dbus_bus_register(m_bus, &error))
            dbus_bus_add_match(m_bus, "type='signal',interface='com.canonical.Unity.LauncherEntry'", &error);
        EXPECT_FALSE(dbus_error_is_set(&error)) << error.message;
        dbus_error_free(&error);
        if (m_bus)
            dbus_connection_set_exit_on_disconnect(m_bus, FALSE);
    }
    ~Dock()
    {
        if (m_bus) {
            dbus_connection_close(m_bus);
            dbus_connection_unref(m_bus);
        }
    }
    Dock(const Dock&) = delete;
    Dock& operator=(const Dock&) = delete;

    bool connected() const { return m_bus != nullptr; }

    // The next Update signal; none within `wait`.
    std::optional<Update> next(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            dbus_connection_read_write(m_bus, 100);
            while (DBusMessage* message = dbus_connection_pop_message(m_bus)) {
                std::optional<Update> update;
                if (dbus_message_is_signal(message, "com.canonical.Unity.LauncherEntry", "Update"))
                    update = parse(message);
                dbus_message_unref(message);
                if (update)
                    return update;
            }
        }
        return std::nullopt;
    }

private:
    static Update parse(DBusMessage* message)
    {
        Update update;
        update.path = dbus_message_get_path(message);
        update.signature = dbus_message_get_signature(message);
        if (update.signature != "sa{sv}")
            return update;
        DBusMessageIter args;
        dbus_message_iter_init(message, &args);
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&args, &uri);
        update.app_uri = uri;
        dbus_message_iter_next(&args);
        DBusMessageIter dict;
        dbus_message_iter_recurse(&args, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
            DBusMessageIter entry;
            DBusMessageIter variant;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_DOUBLE) {
                double value = 0;
                dbus_message_iter_get_basic(&variant, &value);
                update.properties[key] = value;
            } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                dbus_bool_t value = FALSE;
                dbus_message_iter_get_basic(&variant, &value);
                update.properties[key] = value != FALSE;
            }
        }
        return update;
    }

    DBusConnection* m_bus = nullptr;
};

struct Case
{
    TaskbarState state;
    double progress;
    bool visible;
    bool urgent;
};

TEST(TaskbarProgressLinux, UpdateSignalsCarryEachStateToTheDock)
{
    PrivateBus bus;
    BusAddress address(bus.address.c_str());
    Dock dock(bus.address);
    ASSERT_TRUE(dock.connected());
    auto taskbar = make_taskbar_progress(0);

    const Case cases[] = {
        {{TaskbarMode::normal, 0.25}, 0.25, true, false},
        {{TaskbarMode::paused, 0.5}, 0.5, true, false},
        {{TaskbarMode::error, 0.75}, 0.75, true, true},
        {{TaskbarMode::none, 0}, 0, false, false},
        // Out of range values reach the dock as its bounds.
        {{TaskbarMode::normal, 1.7}, 1.0, true, false},
        {{TaskbarMode::normal, -0.2}, 0.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.state.mode) << " fraction " << c.state.fraction);
        taskbar->show(c.state);
        const auto update = dock.next();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->signature, "sa{sv}");
        EXPECT_EQ(update->path, "/com/tarnwick/launcher");
        EXPECT_EQ(update->app_uri, "application://" + std::string(LAUNCHER_DESKTOP_ENTRY));
        const std::map<std::string, Value> expected = {
            {"progress", c.progress}, {"progress-visible", c.visible}, {"urgent", c.urgent}};
        EXPECT_EQ(update->properties, expected);
    }
    // One signal per state: nothing else is waiting.
    EXPECT_FALSE(dock.next(std::chrono::milliseconds(200)));
}

// The process's signal dispositions stay as they were (SIGPIPE not ignored, as the programs the launcher
// starts inherit them), and writing to a bus that has gone neither raises SIGPIPE nor prints anything.
TEST(TaskbarProgressLinux, ABusThatGoesAwayLeavesTheProcessAsItWas)
{
    PrivateBus bus;
    BusAddress address(bus.address.c_str());
    // As in the launcher (the test's process runner ignores the signal), and libdbus's default, whatever
    // ran before in this process.
    std::signal(SIGPIPE, SIG_DFL);
    dbus_connection_set_change_sigpipe(TRUE);
    auto taskbar = make_taskbar_progress(0);
    taskbar->show({TaskbarMode::normal, 0.5});
    struct sigaction pipe_action
    {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipe_action), 0);
    EXPECT_EQ(pipe_action.sa_handler, SIG_DFL);

    bus.stop();
    testing::internal::CaptureStderr();
    for (int round = 0; round < 20; ++round) {
        taskbar->show({TaskbarMode::normal, round / 20.0});
        ::usleep(20000);
    }
    taskbar.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Without a session bus, or with one named where none listens: nothing fails and nothing is printed.
TEST(TaskbarProgressLinux, WithoutABusNothingHappens)
{
    test::ScratchDir scratch;
    const std::string nowhere = "unix:path=" + (scratch / "no-bus").string();
    for (const char* value : {static_cast<const char*>(nullptr), "", nowhere.c_str(), "not-an-address"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        BusAddress address(value);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        {
            auto taskbar = make_taskbar_progress(0);
            for (const auto mode :
                 {TaskbarMode::normal, TaskbarMode::paused, TaskbarMode::error, TaskbarMode::none})
                taskbar->show({mode, 0.5});
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
} // namespace tw::platform
