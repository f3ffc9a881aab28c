// Descriptions of the platform, environment and system for logs and error reports.
#pragma once

#include "platform/system_figures.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::common {

// The nine system measures; one the system refuses to give is empty and shows as None.
struct SystemInfo
{
    std::optional<double> boot_time;
    std::optional<unsigned> cpu_count;
    std::optional<platform::CpuStats> cpu_stats;
    std::optional<std::vector<platform::CpuTimes>> cpu_times;
    std::optional<platform::DiskIoCounters> disk_io_counters;
    // Mount point and its usage, for each partition of a physical device whose usage could be read.
    std::vector<std::pair<std::string, platform::DiskUsage>> disk_usage;
    std::optional<platform::NetIoCounters> net_io_counters;
    std::optional<platform::SwapMemory> swap_memory;
    std::optional<platform::VirtualMemory> virtual_memory;
};

// Gathers the measures now. A partition whose usage cannot be read is logged and left out.
SystemInfo get_system_info();

// "{'boot_time': ..., 'cpu_count': ..., ...}", keys in alphabetical order.
std::string render_system_info(const SystemInfo& info);

// The operating system's one-line description and the machine type.
std::pair<std::string, std::string> get_platform_info();

// (name, value or none) of the CA-bundle variable of the HTTP client, then of "CURL_CA_BUNDLE".
std::vector<std::pair<std::string, std::optional<std::string>>> get_env_info();

// "platform: {}\nenv_info: {}\nsys_info: {}"
std::string get_start_msg();

// "{exc_type}\nsys_info: {}\ntraceback: {}" with the exception being handled (its type, message and
// call stack).
std::string get_exc_msg(const std::string& exc_type);

// "platform: {}\nenv_info: {}"
std::string get_additional_info();

} // namespace tw::common
