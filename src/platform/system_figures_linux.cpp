// Linux: system figures from /proc and /sys, file-system space from statvfs.
#include "platform/system_figures.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Reads to the end of the stream rather than asking for a size first, as files in /proc report a
// size of 0. An empty file gives an empty string; only one that cannot be opened gives nullopt.
std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs of blanks and tabs count as one separator and leading ones are skipped, so a blank line
// gives an empty vector.
std::vector<std::string> split_words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Reads the leading digits and ignores what follows them. Text without a number, or one too large
// for 64 bits, gives 0, so a malformed counter adds nothing to a sum instead of throwing.
std::uint64_t to_u64(const std::string& text)
{
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// "/proc/stat" lines keyed by their first word.
std::optional<std::map<std::string, std::vector<std::string>>> proc_stat()
{
    const auto text = read_text("/proc/stat");
    if (!text)
        return std::nullopt;
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        auto words = split_words(line);
        if (words.empty())
            continue;
        // Copied before the erase, which removes the word it comes from. The values that remain
        // start at index 0, and emplace keeps the first line should a key appear twice.
        const std::string key = words.front();
        words.erase(words.begin());
        lines.emplace(key, std::move(words));
    }
    return lines;
}

// "/proc/meminfo" values in bytes.
std::optional<std::map<std::string, std::uint64_t>> meminfo()
{
    const auto text = read_text("/proc/meminfo");
    if (!text)
        return std::nullopt;
    std::map<std::string, std::uint64_t> values;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const auto words = split_words(line);
        // Only lines of the form "Name: value" are taken; the colon is cut off the key below.
        if (words.size() < 2 || words[0].empty() || words[0].back() != ':')
            continue;
        std::uint64_t value = to_u64(words[1]);
        // "MemFree: 2048 kB" is stored as 2097152 under "MemFree". Lines without a unit, such as
        // the huge page counts, keep their plain number.
        if (words.size() > 2 && words[2] == "kB")
            value *= 1024;
        values.emplace(words[0].substr(0, words[0].size() - 1), value);
    }
    return values;
}

// Scaling by 1000, rounding and dividing by 10 leaves one decimal: 1 of 3 gives 333.3, then 333,
// then 33.3. The conversion to double comes before the multiplication, so large byte counts cannot
// overflow. A whole of 0, as on a machine without swap, gives 0.
double percent_of(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return 0;
    return std::round(static_cast<double>(part) * 1000.0 / static_cast<double>(whole)) / 10.0;
}

// Mount tables write blanks and a few other characters as three-digit octal escapes ("\040").
std::string unescape_mount_field(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // True when the three characters after i exist and are octal digits. The search returns
        // the first other character, at i + 4 or later, or npos, which is larger than any index.
        const bool octal = i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (field[i] == '\\' && octal) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            // Together with the loop's own increment this steps over all four characters, so
            // "my\040disk" becomes "my disk". A backslash without three octal digits after it is
            // copied as it is.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The hardware address of an interface in sysfs, when it is a non-zero 48-bit one.
std::optional<std::uint64_t> interface_address(const fs::path& interface_dir)
{
    const auto length = read_text(interface_dir / "addr_len");
    const auto text = read_text(interface_dir / "address");
    // addr_len counts bytes, so 6 means 48 bits; interfaces with longer or shorter addresses are
    // passed over.
    if (!length || !text || to_u64(*length) != 6)
        return std::nullopt;
    std::uint64_t address = 0;
    int octets = 0;
    std::istringstream in(*text);
    for (std::string octet; std::getline(in, octet, ':') && octets < 6; ++octets) {
        if (octet.size() < 2)
            return std::nullopt;
        // The first octet ends up in the highest byte: "00:1a:2b:3c:4d:5e" becomes 0x001a2b3c4d5e.
        // Taking two characters also drops the newline that follows the last octet.
        address = (address << 8) | std::stoul(octet.substr(0, 2), nullptr, 16);
    }
    // The loopback interface has six octets too, all zero, and is turned away here.
    if (octets != 6 || address == 0)
        return std::nullopt;
    return address;
}

} // namespace

std::pair<std::string, std::string> platform_description()
{
    utsname info{};
    if (uname(&info) != 0)
        return {"Linux", "unknown"};
    return {std::string(info.sysname) + "-" + info.release + "-" + info.version, info.machine};
}

std::optional<double> boot_time()
{
    const auto stat = proc_stat();
    if (!stat || !stat->contains("btime") || stat->at("btime").empty())
        return std::nullopt;
    // btime is the boot moment in whole seconds since the epoch.
    return static_cast<double>(to_u64(stat->at("btime").front()));
}

std::optional<unsigned> cpu_count()
{
    // Counts the processors that are online now; sysconf returns -1 on failure, which the test
    // below also catches.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1)
        return std::nullopt;
    return static_cast<unsigned>(count);
}

std::optional<CpuStats> cpu_stats()
{
    const auto stat = proc_stat();
    if (!stat)
        return std::nullopt;
    // The "intr" and "softirq" lines begin with the total, followed by a count for each source, so
    // the first value is enough. A missing line leaves just that one counter empty.
    const auto first = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto found = stat->find(key);
        if (found == stat->end() || found->second.empty())
            return std::nullopt;
        return to_u64(found->second.front());
    };
    // Linux keeps no count of system calls.
    return CpuStats{first("ctxt"), first("intr"), first("softirq"), std::nullopt};
}

std::optional<std::vector<CpuTimes>> cpu_times_per_cpu()
{
    const auto text = read_text("/proc/stat");
    // The times in /proc/stat are clock ticks; with the usual 100 ticks a second, 250 become 2.5
    // seconds.
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!text || ticks <= 0)
        return std::nullopt;
    const auto seconds = [&](const std::string& value) {
        return static_cast<double>(to_u64(value)) / static_cast<double>(ticks);
    };
    std::vector<CpuTimes> times;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // "cpuN user nice system idle ..." (the line "cpu " is the total).
        const auto words = split_words(line);
        // The length test drops the total line, whose first word is just "cpu", and the prefix
        // test drops lines such as "intr". Processors that are offline have no line, so an index
        // in the result need not equal the N of "cpuN".
        if (words.size() < 5 || words[0].size() <= 3 || words[0].rfind("cpu", 0) != 0)
            continue;
        // words[2], the time of niced processes, goes into none of the three fields.
        times.push_back({seconds(words[1]), seconds(words[3]), seconds(words[4])});
    }
    if (times.empty())
        return std::nullopt;
    return times;
}

std::optional<DiskIoCounters> disk_io_counters()
{
    const auto text = read_text("/proc/diskstats");
    if (!text)
        return std::nullopt;
    DiskIoCounters counters;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // major minor name reads merged sectors ms writes merged sectors ms ...
        const auto words = split_words(line);
        if (words.size() < 11)
            continue;
        // sysfs cannot have a slash in a file name and writes '!' instead: "cciss/c0d0" is found
        // as "cciss!c0d0".
        std::string name = words[2];
        for (char& c : name)
            if (c == '/')
                c = '!';
        // Whole disks only: partitions would count every transfer twice.
        std::error_code error;
        // The overload with an error code does not throw; a failed lookup counts as not a whole
        // disk.
        if (!fs::exists(fs::path("/sys/block") / name, error))
            continue;
        counters.read_count += to_u64(words[3]);
        // Sectors here are units of 512 bytes whatever the sector size of the disk, so 8 sectors
        // are 4096 bytes.
        counters.read_bytes += to_u64(words[5]) * 512;
        counters.read_time += to_u64(words[6]);
        counters.write_count += to_u64(words[7]);
        counters.write_bytes += to_u64(words[9]) * 512;
        counters.write_time += to_u64(words[10]);
    }
    return counters;
}

std::optional<NetIoCounters> net_io_counters()
{
    const auto text = read_text("/proc/net/dev");
    if (!text)
        return std::nullopt;
    NetIoCounters counters;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // "iface: rbytes rpackets rerrs rdrop fifo frame compressed multicast tbytes tpackets terrs tdrop
        // ..."
        const auto colon = line.find(':');
        // The two heading lines have no colon and are skipped here.
        if (colon == std::string::npos)
            continue;
        // Cut at the colon before splitting, because a wide counter may follow it without a blank
        // ("eth0:1234"). Words 0 to 7 are then the receiving side and words 8 onwards the sending
        // side.
        const auto words = split_words(line.substr(colon + 1));
        if (words.size() < 12)
            continue;
        // The loopback interface is part of the sums as well.
        counters.bytes_recv += to_u64(words[0]);
        counters.packets_recv += to_u64(words[1]);
        counters.errin += to_u64(words[2]);
        counters.dropin += to_u64(words[3]);
        counters.bytes_sent += to_u64(words[8]);
        counters.packets_sent += to_u64(words[9]);
        counters.errout += to_u64(words[10]);
        counters.dropout += to_u64(words[11]);
    }
    return counters;
}

std::optional<SwapMemory> swap_memory()
{
    const auto values = meminfo();
    if (!values || !values->contains("SwapTotal") || !values->contains("SwapFree"))
        return std::nullopt;
    SwapMemory swap;
    swap.total = values->at("SwapTotal");
    swap.free = values->at("SwapFree");
    // Guards the unsigned subtraction, which would wrap to a huge number if free were ever above
    // total.
    swap.used = swap.total > swap.free ? swap.total - swap.free : 0;
    swap.percent = percent_of(swap.used, swap.total);
    // The swap traffic is an extra: without /proc/vmstat sin and sout stay 0 and the rest is still
    // returned.
    if (const auto vmstat = read_text("/proc/vmstat")) {
        // vmstat counts pages, so with pages of 4096 bytes a pswpin of 3 gives 12288 bytes.
        const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        std::istringstream in(*vmstat);
        for (std::string line; std::getline(in, line);) {
            const auto words = split_words(line);
            if (words.size() == 2 && words[0] == "pswpin")
                swap.sin = to_u64(words[1]) * page;
            else if (words.size() == 2 && words[0] == "pswpout")
                swap.sout = to_u64(words[1]) * page;
        }
    }
    return swap;
}

std::optional<VirtualMemory> virtual_memory()
{
    const auto values = meminfo();
    if (!values || !values->contains("MemTotal") || !values->contains("MemFree"))
        return std::nullopt;
    // A line the kernel does not write counts as 0; only MemTotal and MemFree are required.
    const auto value = [&](const char* key) { return values->contains(key) ? values->at(key) : 0; };
    VirtualMemory memory;
    memory.total = value("MemTotal");
    memory.free = value("MemFree");
    // Kernels before 3.14 have no MemAvailable; free plus page cache is the usual estimate there.
    memory.available = values->contains("MemAvailable") ? value("MemAvailable")
                                                        : memory.free + value("Cached") + value("Buffers");
    // Memory the kernel can take back counts as not used. With total 8000, free 1000, buffers 200,
    // cached 3000 and SReclaimable 300 this is 4500, so used is 3500. Should the sum reach the
    // total, used falls back to total minus free.
    const std::uint64_t reclaimable =
        memory.free + value("Buffers") + value("Cached") + value("SReclaimable");
    memory.used = memory.total > reclaimable ? memory.total - reclaimable : memory.total - memory.free;
    // Based on available, not on used, so the two need not agree: in the example above an
    // available of 4800 gives 3200 of 8000, or 40.0, though used is 3500.
    memory.percent =
        percent_of(memory.total > memory.available ? memory.total - memory.available : 0, memory.total);
    return memory;
}

std::vector<Partition> disk_partitions()
{
    // File systems that need a block device; the "nodev" ones are pseudo, memory or network.
    std::set<std::string> device_types;
    if (const auto text = read_text("/proc/filesystems")) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            const auto words = split_words(line);
            // A "nodev" line has two words ("nodev sysfs") and a usable one has only the type
            // ("ext4"). If the file cannot be read the set stays empty and no partition is
            // returned.
            if (words.size() == 1)
                device_types.insert(words[0]);
        }
    }
    std::vector<Partition> partitions;
    const auto text = read_text("/proc/self/mounts");
    if (!text)
        return partitions;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const auto words = split_words(line);
        // Fields are device, mount point, type and options. The types are matched against the set
        // read above.
        if (words.size() < 4 || words[0] == "none" || !device_types.contains(words[2]))
            continue;
        // The escapes are undone only after the line has been split; earlier, a blank inside a
        // mount point would have moved the fields that follow.
        partitions.push_back(
            {unescape_mount_field(words[0]), unescape_mount_field(words[1]), words[2], words[3]});
    }
    return partitions;
}

std::optional<DiskUsage> disk_usage(const std::string& mountpoint, std::error_code& error)
{
    struct statvfs info
    {};
    if (statvfs(mountpoint.c_str(), &info) != 0) {
        // errno is read at once, before another call can change it.
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    DiskUsage usage;
    // The block counts of statvfs are in units of f_frsize, not f_bsize.
    const std::uint64_t unit = info.f_frsize;
    // f_bfree holds all free blocks, f_bavail only those an ordinary user may take. With 1000
    // blocks, 300 free and 250 available, used is 700 and the percentage is 700 of 950, or 73.7.
    usage.total = info.f_blocks * unit;
    usage.free = info.f_bavail * unit;
    usage.used = (info.f_blocks - info.f_bfree) * unit;
    // Blocks reserved for root count neither as used nor as free for the user, as df shows it.
    usage.percent = percent_of(usage.used, usage.used + usage.free);
    return usage;
}

// Returns the first universally administered address in order of interface path, else the first
// local one.
std::uint64_t hardware_address()
{
    std::error_code error;
    std::vector<fs::path> interfaces;
    // The constructor and increment report through error instead of throwing. A folder that cannot
    // be read ends the loop, and with nothing collected the function throws at its end.
    for (fs::directory_iterator it("/sys/class/net", error), end; !error && it != end; it.increment(error))
        interfaces.push_back(it->path());
    // Directory order is unspecified; sorting gives the same choice each time while the interfaces
    // stay the same.
    std::sort(interfaces.begin(), interfaces.end());
    std::optional<std::uint64_t> local_address;
    for (const auto& interface_dir : interfaces) {
        const auto address = interface_address(interface_dir);
        if (!address)
            continue;
        // Bit 1 of the first octet marks an address made up locally (bridges, containers, VPNs).
        if (((*address >> 40) & 0x02) == 0)
            return *address;
        // Kept only as a fallback, since a later interface may still have a universal address.
        if (!local_address)
            local_address = address;
    }
    if (local_address)
        return *local_address;
    throw std::system_error(std::make_error_code(std::errc::no_such_device), "no network hardware address");
}

} // namespace tw::platform
