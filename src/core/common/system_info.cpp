// Platform, environment and system descriptions, rendered in the dictionary style of the log.
#include "core/common/system_info.h"

#include "base/ca_bundle_env.h"
#include "core/common/common_log.h"
#include "core/common/exception_trace.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tw::common {
namespace {

// Collects measures of the machine and renders them as text that looks like Python literals. Small
// helpers format single values, dict joins them, and one render overload per measure builds on
// both. get_system_info fills the struct, render_system_info turns it into text, and the message
// functions at the end join that with the platform and environment texts. Nothing is cached, so
// each message that includes the system part measures again.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Renders "{'name': value, ...}" from (name, already rendered value) pairs.
std::string dict(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out = "{";
    // Fields keep the order they are given in, and the values go in as they are: a text value must
    // be quoted beforehand, a number must not. The pairs ("total", "5") and ("used", "2") give
    // {'total': 5, 'used': 2}.
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? ", " : "") + quoted(fields[i].first) + ": " + fields[i].second;
    return out + "}";
}

template <typename T> std::string number(T value)
{
    return fmt::format("{}", value);
}

// One digit after the point, as for the percentages: 12.34 becomes "12.3".
std::string decimal(double value)
{
    return fmt::format("{:.1f}", value);
}

// Two digits after the point, as for the CPU times: 3.14159 becomes "3.14".
std::string seconds(double value)
{
    return fmt::format("{:.2f}", value);
}

// An absent value becomes None without quotes, which sets it apart from the text 'None'. The
// render function is called only when there is a value to pass.
template <typename T, typename Render> std::string optional_of(const std::optional<T>& value, Render render)
{
    return value ? render(*value) : "None";
}

std::string render(const platform::CpuStats& stats)
{
    std::vector<std::pair<std::string, std::string>> fields;
    const auto add = [&](const char* name, const std::optional<std::uint64_t>& value) {
        // This tests for presence, not for zero: a count of 0 is shown, while a counter without a
        // value drops out of the dictionary instead of appearing as None. With none present the
        // result is "{}".
        if (value)
            fields.emplace_back(name, number(*value));
    };
    add("ctx_switches", stats.ctx_switches);
    add("interrupts", stats.interrupts);
    add("soft_interrupts", stats.soft_interrupts);
    add("syscalls", stats.syscalls);
    return dict(fields);
}

// Gives a list with one dictionary per element, in the order of the vector, and "[]" for an empty
// one.
std::string render(const std::vector<platform::CpuTimes>& times)
{
    std::string out = "[";
    for (size_t i = 0; i < times.size(); ++i)
        out += (i ? ", " : "") + dict({{"user", seconds(times[i].user)},
                                       {"system", seconds(times[i].system)},
                                       {"idle", seconds(times[i].idle)}});
    return out + "]";
}

std::string render(const platform::DiskIoCounters& c)
{
    return dict({{"read_count", number(c.read_count)},
                 {"write_count", number(c.write_count)},
                 {"read_bytes", number(c.read_bytes)},
                 {"write_bytes", number(c.write_bytes)},
                 {"read_time", number(c.read_time)},
                 {"write_time", number(c.write_time)}});
}

std::string render(const std::vector<std::pair<std::string, platform::DiskUsage>>& usage)
{
    std::string out = "[";
    for (size_t i = 0; i < usage.size(); ++i) {
        const auto& [mountpoint, u] = usage[i];
        // Each element is a pair in round brackets, as in [('/', {'total': 100, ...})]; the
        // separator carries the opening bracket, so the first element gets the bracket alone.
        out += (i ? ", (" : "(") + quoted(mountpoint) + ", " +
               dict({{"total", number(u.total)},
                     {"used", number(u.used)},
                     {"free", number(u.free)},
                     {"percent", decimal(u.percent)}}) +
               ")";
    }
    return out + "]";
}

std::string render(const platform::NetIoCounters& c)
{
    return dict({{"bytes_sent", number(c.bytes_sent)},
                 {"bytes_recv", number(c.bytes_recv)},
                 {"packets_sent", number(c.packets_sent)},
                 {"packets_recv", number(c.packets_recv)},
                 {"errin", number(c.errin)},
                 {"errout", number(c.errout)},
                 {"dropin", number(c.dropin)},
                 {"dropout", number(c.dropout)}});
}

std::string render(const platform::SwapMemory& s)
{
    return dict({{"total", number(s.total)},
                 {"used", number(s.used)},
                 {"free", number(s.free)},
                 {"percent", decimal(s.percent)},
                 {"sin", number(s.sin)},
                 {"sout", number(s.sout)}});
}

std::string render(const platform::VirtualMemory& v)
{
    return dict({{"total", number(v.total)},
                 {"available", number(v.available)},
                 {"percent", decimal(v.percent)},
                 {"used", number(v.used)},
                 {"free", number(v.free)}});
}

std::string render(const platform::Partition& p)
{
    return dict({{"device", quoted(p.device)},
                 {"mountpoint", quoted(p.mountpoint)},
                 {"fstype", quoted(p.fstype)},
                 {"opts", quoted(p.opts)}});
}

std::string render_platform(const std::pair<std::string, std::string>& platform)
{
    return fmt::format("({}, {})", quoted(platform.first), quoted(platform.second));
}

std::string render_env(const std::vector<std::pair<std::string, std::optional<std::string>>>& env)
{
    std::string out = "[";
    // A variable that is not set shows as None and one set to an empty text as '', so the log
    // tells the two apart.
    for (size_t i = 0; i < env.size(); ++i)
        out += (i ? ", (" : "(") + quoted(env[i].first) + ", " +
               (env[i].second ? quoted(*env[i].second) : "None") + ")";
    return out + "]";
}

} // namespace

SystemInfo get_system_info()
{
    SystemInfo info;
    info.boot_time = platform::boot_time();
    info.cpu_count = platform::cpu_count();
    info.cpu_stats = platform::cpu_stats();
    info.cpu_times = platform::cpu_times_per_cpu();
    info.disk_io_counters = platform::disk_io_counters();
    for (const auto& partition : platform::disk_partitions()) {
        // Entries without a file system type are passed over, and so are those whose options are
        // exactly "cdrom". They are not logged, since their usage is never asked for.
        if (partition.fstype.empty() || partition.opts == "cdrom")
            continue;
        std::error_code error;
        // A failure costs only this partition: it is logged with the partition's details and the
        // loop goes on, so disk_usage may hold fewer entries than there are partitions.
        if (const auto usage = platform::disk_usage(partition.mountpoint, error))
            info.disk_usage.emplace_back(partition.mountpoint, *usage);
        else
            detail::log()->error("Failed get disk_usage: {}, {}", error.message(), render(partition));
    }
    info.net_io_counters = platform::net_io_counters();
    info.swap_memory = platform::swap_memory();
    info.virtual_memory = platform::virtual_memory();
    return info;
}

std::string render_system_info(const SystemInfo& info)
{
    // An overloaded name cannot be passed as an argument by itself; the generic lambda picks the
    // overload by the type of the value. An overload for a new measure has to be declared above
    // this function to be found.
    const auto render_any = [](const auto& value) { return render(value); };
    // dict does not sort, so the alphabetical order of the keys comes from the order written here.
    // disk_usage is a plain vector, not an optional, and shows as "[]" when empty, never as None.
    return dict(
        {{"boot_time", optional_of(info.boot_time, [](double v) { return fmt::format("{:.1f}", v); })},
         {"cpu_count", optional_of(info.cpu_count, [](unsigned v) { return number(v); })},
         {"cpu_stats", optional_of(info.cpu_stats, render_any)},
         {"cpu_times", optional_of(info.cpu_times, render_any)},
         {"disk_io_counters", optional_of(info.disk_io_counters, render_any)},
         {"disk_usage", render(info.disk_usage)},
         {"net_io_counters", optional_of(info.net_io_counters, render_any)},
         {"swap_memory", optional_of(info.swap_memory, render_any)},
         {"virtual_memory", optional_of(info.virtual_memory, render_any)}});
}

std::pair<std::string, std::string> get_platform_info()
{
    return platform::platform_description();
}

std::vector<std::pair<std::string, std::optional<std::string>>> get_env_info()
{
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    for (const std::string& name : {std::string(CA_BUNDLE_ENV), std::string("CURL_CA_BUNDLE")}) {
        const char* value = std::getenv(name.c_str());
        // getenv gives a null pointer for a variable that is not set, and a string must not be
        // built from that. The value is copied, so the result does not depend on later changes to
        // the environment.
        env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    return env;
}

std::string get_start_msg()
{
    return "platform: " + render_platform(get_platform_info()) + "\nenv_info: " + render_env(get_env_info()) +
           "\nsys_info: " + render_system_info(get_system_info());
}

std::string get_exc_msg(const std::string& exc_type)
{
    // The trace is taken first, while the handler's frames are what the stack shows.
    const std::string traceback = describe_current_exception();
    // Gathering the measures can write log lines of its own for partitions it cannot read; the
    // trace, though taken before them, is placed last in the text.
    return exc_type + "\nsys_info: " + render_system_info(get_system_info()) + "\ntraceback: " + traceback;
}

// Leaves out the system part, so a call does not query the disks and other counters as
// get_start_msg does.
std::string get_additional_info()
{
    return "platform: " + render_platform(get_platform_info()) + "\nenv_info: " + render_env(get_env_info());
}

} // namespace tw::common
