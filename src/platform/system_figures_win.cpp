// Windows: system figures from the Win32 and native system-information calls.
#include "platform/system_figures.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h> // before iphlpapi.h: it enables the MIB_IF_TABLE2 interface table
#include <windows.h>
#include <winternl.h>
#include <winioctl.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <memory>

namespace tw::platform {
namespace {

// A function found by GetProcAddress, as the type it really has. FARPROC is only a placeholder
// type: the cast goes through the generic function pointer type that says so.
template <typename Function> Function system_function(HMODULE module, const char* name)
{
    // A missing module and a missing function both come out as nullptr, so callers test just the
    // result before calling it.
    if (!module)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// One decimal: 1 of 8 gives 125, then 12.5. The conversion to double before multiplying keeps
// large byte counts from overflowing, and a whole of 0 gives 0 instead of a division by zero.
double percent_of(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return 0;
    return std::round(static_cast<double>(part) * 1000.0 / static_cast<double>(whole)) / 10.0;
}

std::string to_utf8(const wchar_t* text)
{
    // With -1 as the input length the result includes the terminating null: 0 is a failure and 1
    // an empty text, and both return an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    // Sized without the null. The second call is still given the full length and writes its null
    // where the string keeps its own terminator.
    std::string out(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

// The reverse of to_utf8, with the same two calls and the same meaning of the lengths.
std::wstring to_wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring out(static_cast<size_t>(length - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    return out;
}

// The per-processor times and interrupt counts; NtQuerySystemInformation has no import library
// entry in every SDK, so it is looked up at run time.
std::optional<std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION>> processor_performance()
{
    using Query = NTSTATUS(WINAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // ntdll.dll is loaded in every Windows process, and GetModuleHandleW takes no reference, so
    // there is nothing to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = system_function<Query>(ntdll, "NtQuerySystemInformation");
    if (!query)
        return std::nullopt;
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> processors(info.dwNumberOfProcessors);
    ULONG returned = 0;
    const NTSTATUS status = query(SystemProcessorPerformanceInformation, processors.data(),
                                  static_cast<ULONG>(processors.size() * sizeof(processors[0])), &returned);
    // Negative NTSTATUS values are warnings and errors; zero and above count as success.
    if (status < 0)
        return std::nullopt;
    // Keeps only the entries the call really filled in, going by the bytes it reports.
    processors.resize(returned / sizeof(processors[0]));
    return processors;
}

// 25,000,000 units become 2.5 seconds.
double seconds_of(LARGE_INTEGER hundred_nanoseconds)
{
    return static_cast<double>(hundred_nanoseconds.QuadPart) / 1e7;
}

} // namespace

std::pair<std::string, std::string> platform_description()
{
    // GetVersionEx lies to programs without a compatibility manifest; the native call does not.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    // The size field tells the call which version of the structure it gets and must be set first.
    version.dwOSVersionInfoSize = sizeof(version);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get_version = system_function<GetVersion>(ntdll, "RtlGetVersion");
    std::string description = "Windows";
    if (get_version && get_version(&version) == 0) {
        // Version 10.0, build 19045 gives "Windows-10-10.0.19045". Windows 11 has major version 10
        // too and differs only in the build number. If the call cannot be made or fails, the
        // description stays "Windows".
        description += "-" + std::to_string(version.dwMajorVersion) + "-" +
                       std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
                       "." + std::to_string(version.dwBuildNumber);
        const std::string service_pack = to_utf8(version.szCSDVersion);
        if (!service_pack.empty())
            description += "-" + service_pack;
    }
    SYSTEM_INFO info{};
    // The native variant reports the real processor even to a 32-bit program running on 64-bit
    // Windows. Architectures not in the switch stay "unknown".
    GetNativeSystemInfo(&info);
    std::string machine = "unknown";
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        machine = "AMD64";
        break;
    case PROCESSOR_ARCHITECTURE_ARM64:
        machine = "ARM64";
        break;
    case PROCESSOR_ARCHITECTURE_INTEL:
        machine = "x86";
        break;
    }
    return {description, machine};
}

std::optional<double> boot_time()
{
    // Boot time is worked out as the current time minus the uptime: at 1000000.4 with 5000 ms of
    // uptime it is 999995.4, cut to 999995. The two clocks are read one after the other and the
    // system clock can be set, so results of separate calls may differ slightly.
    const auto now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::floor(now - static_cast<double>(GetTickCount64()) / 1000.0);
}

std::optional<unsigned> cpu_count()
{
    // Covers all processor groups; a single group holds at most 64 logical processors.
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count == 0)
        return std::nullopt;
    return static_cast<unsigned>(count);
}

std::optional<CpuStats> cpu_stats()
{
    const auto processors = processor_performance();
    if (!processors)
        return std::nullopt;
    // The interrupt count is the last field, which winternl.h calls Reserved2.
    std::uint64_t interrupts = 0;
    // Each processor has a 32-bit count, so the sum is kept in 64 bits.
    for (const auto& processor : *processors)
        interrupts += processor.Reserved2;
    // Only the interrupts are filled in; the other counters stay empty, which means not kept.
    CpuStats stats;
    stats.interrupts = interrupts;
    return stats;
}

std::optional<std::vector<CpuTimes>> cpu_times_per_cpu()
{
    const auto processors = processor_performance();
    if (!processors)
        return std::nullopt;
    std::vector<CpuTimes> times;
    for (const auto& processor : *processors) {
        // Kernel time includes the idle time.
        const double idle = seconds_of(processor.IdleTime);
        // With 90 seconds of kernel time and 80 of idle time, system gets 10. Without the
        // subtraction idle time would be counted twice.
        times.push_back({seconds_of(processor.UserTime), seconds_of(processor.KernelTime) - idle, idle});
    }
    return times;
}

std::optional<DiskIoCounters> disk_io_counters()
{
    DiskIoCounters counters;
    // Tells "no drive answered", which returns an empty result, from drives whose counters are all
    // zero.
    bool any = false;
    // Drive numbers can have gaps, so a number that does not open is skipped and does not end the
    // search.
    for (int drive = 0; drive < 32; ++drive) {
        const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(drive);
        // An access of 0 is enough to query the device and does not need the administrator rights
        // that reading a raw disk would. Sharing both ways lets the open succeed while others use
        // the disk.
        const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        DISK_PERFORMANCE performance{};
        DWORD returned = 0;
        if (DeviceIoControl(handle, IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof(performance),
                            &returned, nullptr)) {
            any = true;
            counters.read_count += performance.ReadCount;
            counters.write_count += performance.WriteCount;
            counters.read_bytes += static_cast<std::uint64_t>(performance.BytesRead.QuadPart);
            counters.write_bytes += static_cast<std::uint64_t>(performance.BytesWritten.QuadPart);
            // 100-nanosecond units.
            counters.read_time += static_cast<std::uint64_t>(performance.ReadTime.QuadPart) / 10000;
            // 10000 units make a millisecond: 25,000,000 become 2500. Each drive is divided
            // separately, which drops its fraction.
            counters.write_time += static_cast<std::uint64_t>(performance.WriteTime.QuadPart) / 10000;
        }
        // Closed whether or not the query worked.
        CloseHandle(handle);
    }
    if (!any)
        return std::nullopt;
    return counters;
}

std::optional<NetIoCounters> net_io_counters()
{
    MIB_IF_TABLE2* table = nullptr;
    // On success the call allocates the table, which has to be given back with FreeMibTable; a new
    // early return below would leak it.
    if (GetIfTable2(&table) != NO_ERROR)
        return std::nullopt;
    NetIoCounters counters;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        counters.bytes_sent += row.OutOctets;
        counters.bytes_recv += row.InOctets;
        // Unicast and non-unicast packets (broadcast and multicast) are counted apart and added
        // here.
        counters.packets_sent += row.OutUcastPkts + row.OutNUcastPkts;
        counters.packets_recv += row.InUcastPkts + row.InNUcastPkts;
        counters.errin += row.InErrors;
        counters.errout += row.OutErrors;
        counters.dropin += row.InDiscards;
        counters.dropout += row.OutDiscards;
    }
    FreeMibTable(table);
    return counters;
}

std::optional<SwapMemory> swap_memory()
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless dwLength is set beforehand.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return std::nullopt;
    // The commit limit is physical memory plus the page files.
    SwapMemory swap;
    // A commit limit of 24 GB with 16 GB of memory leaves 8 GB of page file.
    swap.total =
        status.ullTotalPageFile > status.ullTotalPhys ? status.ullTotalPageFile - status.ullTotalPhys : 0;
    const std::uint64_t free_commit = status.ullAvailPageFile;
    const std::uint64_t free_phys = status.ullAvailPhys;
    // An estimate: with 13 GB of commit and 7 GB of memory available, 6 GB are free, so 2 GB of
    // the 8 are used, or 25.0 percent. The cap at swap.total keeps the subtraction below from
    // wrapping, and the comparison does the same for this one.
    swap.free = free_commit > free_phys ? std::min<std::uint64_t>(free_commit - free_phys, swap.total) : 0;
    swap.used = swap.total - swap.free;
    swap.percent = percent_of(swap.used, swap.total);
    // sin and sout keep their 0, as this call gives no swap traffic.
    return swap;
}

std::optional<VirtualMemory> virtual_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return std::nullopt;
    VirtualMemory memory;
    memory.total = status.ullTotalPhys;
    memory.available = status.ullAvailPhys;
    // Windows gives one figure for both, so free and available are equal here.
    memory.free = status.ullAvailPhys;
    memory.used = memory.total - memory.available;
    memory.percent = percent_of(memory.used, memory.total);
    return memory;
}

std::vector<Partition> disk_partitions()
{
    std::vector<Partition> partitions;
    wchar_t drives[512];
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    // 0 is a failure, and a value beyond the buffer is the size that would have been needed; both
    // give an empty list.
    if (length == 0 || length >= std::size(drives))
        return partitions;
    // Do not let Windows ask the user to insert a disk into an empty drive.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    // The buffer holds null-terminated strings one after another ("C:\", "D:\") and ends with an
    // empty one. Each step passes the three characters and their null.
    for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
        const UINT type = GetDriveTypeW(drive);
        // Network drives drop out before the volume query.
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOTE ||
            type == DRIVE_RAMDISK)
            continue;
        wchar_t fstype[MAX_PATH + 1] = L"";
        DWORD flags = 0;
        // Fails for a drive without a disk; the drive is still listed, with an empty file system
        // type.
        if (!GetVolumeInformationW(drive, nullptr, 0, nullptr, nullptr, &flags, fstype, MAX_PATH + 1))
            fstype[0] = L'\0';
        std::string opts = type == DRIVE_CDROM ? "cdrom" : (flags & FILE_READ_ONLY_VOLUME) ? "ro" : "rw";
        if (type == DRIVE_REMOVABLE)
            opts += ",removable";
        // A drive letter is both device and mount point here, so the root fills both fields.
        const std::string root = to_utf8(drive);
        partitions.push_back({root, root, to_utf8(fstype), opts});
    }
    SetErrorMode(old_mode);
    return partitions;
}

std::optional<DiskUsage> disk_usage(const std::string& mountpoint, std::error_code& error)
{
    ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(to_wide(mountpoint).c_str(), &free_to_caller, &total, &total_free)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return std::nullopt;
    }
    error.clear();
    DiskUsage usage;
    usage.total = total.QuadPart;
    usage.free = free_to_caller.QuadPart;
    // used counts what everyone has taken, while free is what this user may still take. With 100
    // GB in total, 40 free and 20 of them open to the user, used is 60 and the percentage is 60 of
    // 80, or 75.0.
    usage.used = total.QuadPart - total_free.QuadPart;
    usage.percent = percent_of(usage.used, usage.used + usage.free);
    return usage;
}

// Takes the first universally administered address in the order Windows lists the adapters, else
// the first local one.
std::uint64_t hardware_address()
{
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // When the buffer is too small the call stores the needed size in size, and the next round
    // allocates that much. Adapters can appear between two calls, hence a third attempt; after
    // that the overflow is thrown as an error.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != NO_ERROR)
        throw std::system_error(static_cast<int>(result), std::system_category(), "GetAdaptersAddresses");
    std::optional<std::uint64_t> local_address;
    // The entries are linked by pointers into buffer, which therefore has to live until the walk
    // is over.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter;
         adapter = adapter->Next) {
        // Only 48-bit addresses fit the result; the loopback and adapters without a hardware
        // address are skipped.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->PhysicalAddressLength != 6)
            continue;
        std::uint64_t address = 0;
        // The first byte ends up highest: 00-1A-2B-3C-4D-5E becomes 0x001A2B3C4D5E, which is why
        // the test below shifts by 40 to reach the first octet.
        for (ULONG i = 0; i < 6; ++i)
            address = (address << 8) | adapter->PhysicalAddress[i];
        if (address == 0)
            continue;
        // Bit 1 of the first octet marks an address made up locally (virtual adapters, VPNs).
        if (((address >> 40) & 0x02) == 0)
            return address;
        // Remembered but not returned yet, since a later adapter may have a universal address.
        if (!local_address)
            local_address = address;
    }
    if (local_address)
        return *local_address;
    throw std::system_error(std::make_error_code(std::errc::no_such_device), "no network hardware address");
}

} // namespace tw::platform
