// Processor, memory, disk and network figures of the running system, and its hardware address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tw::platform {

// Counters since boot; a counter the platform does not keep is left empty.
struct CpuStats
{
    std::optional<std::uint64_t> ctx_switches;
    std::optional<std::uint64_t> interrupts;
    std::optional<std::uint64_t> soft_interrupts;
    std::optional<std::uint64_t> syscalls;
};

// Seconds one logical processor has spent in each mode since boot.
struct CpuTimes
{
    double user = 0;
    double system = 0;
    double idle = 0;
};

// Summed over the physical disks; times in milliseconds.
struct DiskIoCounters
{
    std::uint64_t read_count = 0;
    std::uint64_t write_count = 0;
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    std::uint64_t read_time = 0;
    std::uint64_t write_time = 0;
};

// A mounted file system; texts are UTF-8.
struct Partition
{
    std::string device;
    std::string mountpoint;
    std::string fstype;
    std::string opts;
};

// Bytes; percent is the share of the space usable by this user that is taken, one decimal.
struct DiskUsage
{
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    double percent = 0;
};

// Summed over every network interface.
struct NetIoCounters
{
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_recv = 0;
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_recv = 0;
    std::uint64_t errin = 0;
    std::uint64_t errout = 0;
    std::uint64_t dropin = 0;
    std::uint64_t dropout = 0;
};

// The swap area (Windows: the page file) in bytes; sin/sout are bytes swapped in and out since boot.
struct SwapMemory
{
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    double percent = 0;
    std::uint64_t sin = 0;
    std::uint64_t sout = 0;
};

// Physical memory in bytes.
struct VirtualMemory
{
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    double percent = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
};

// The operating system's one-line description (name, release, version) and the machine type.
std::pair<std::string, std::string> platform_description();

// Each figure is empty when the system refuses to give it.
std::optional<double> boot_time();   // seconds since the epoch
std::optional<unsigned> cpu_count(); // logical processors
std::optional<CpuStats> cpu_stats();
std::optional<std::vector<CpuTimes>> cpu_times_per_cpu();
std::optional<DiskIoCounters> disk_io_counters();
std::optional<NetIoCounters> net_io_counters();
std::optional<SwapMemory> swap_memory();
std::optional<VirtualMemory> virtual_memory();

// Mounted partitions of physical devices (no pseudo, memory or network file systems).
std::vector<Partition> disk_partitions();

// Space of the file system mounted at `mountpoint`; on failure empty with `error` set.
std::optional<DiskUsage> disk_usage(const std::string& mountpoint, std::error_code& error);

// The 48-bit hardware address of a network interface (a universally administered one when there is
// one), as an integer. Throws std::system_error when the machine has none.
std::uint64_t hardware_address();

} // namespace tw::platform
