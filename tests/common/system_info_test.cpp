// System descriptions and the texts built from them, the failure trace and the computer identifier.
#include "base/errors.h"
#include "common/common_support.h"
#include "core/common/comp_id.h"
#include "core/common/system_info.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

using namespace tw;

namespace {

// Finds one line of /proc/meminfo by its key, which the file writes with a colon, as in "MemTotal:
// 1000 kB". The unit there is 1024 bytes, so that line would give 1024000. The result is 0 when
// the key is not found or the file can't be opened.
std::uint64_t meminfo_bytes(const std::string& key)
{
    std::ifstream in("/proc/meminfo");
    for (std::string name; in >> name;) {
        std::uint64_t value = 0;
        std::string unit;
        in >> value >> unit;
        if (name == key + ":")
            return value * 1024;
    }
    return 0;
}

// The top-level keys of the rendered text, in the alphabetical order in which
// MissingMeasuresShowAsNone expects them.
const char* const KEYS[] = {"boot_time",       "cpu_count",        "cpu_stats",
                            "cpu_times",       "disk_io_counters", "disk_usage",
                            "net_io_counters", "swap_memory",      "virtual_memory"};

} // namespace

TEST(SystemInfo, MeasuresTheRunningSystem)
{
    const auto info = common::get_system_info();
    // An ASSERT and not an EXPECT: the lines below dereference these optionals, which is undefined
    // when one is empty.
    ASSERT_TRUE(info.cpu_count && info.cpu_times && info.virtual_memory && info.boot_time && info.cpu_stats);
    EXPECT_EQ(*info.cpu_count, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    // cpu_times holds one element per online processor, so its length must agree with cpu_count.
    EXPECT_EQ(info.cpu_times->size(), static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(info.virtual_memory->total, meminfo_bytes("MemTotal"));
    EXPECT_LE(info.virtual_memory->available, info.virtual_memory->total);
    // The boot time is in seconds since the epoch. 1.0e9 falls in 2001, so the lower bound catches
    // an uptime returned by mistake, and the upper bound a moment in the future.
    EXPECT_GT(*info.boot_time, 1.0e9);
    EXPECT_LT(*info.boot_time, static_cast<double>(std::time(nullptr)));
    // value_or(0) turns a missing counter into a failure of this check instead of an exception.
    EXPECT_GT(info.cpu_stats->ctx_switches.value_or(0), 0u);
    ASSERT_TRUE(info.net_io_counters);
    for (const auto& [mountpoint, usage] : info.disk_usage) {
        EXPECT_FALSE(mountpoint.empty());
        EXPECT_LE(usage.used, usage.total) << mountpoint;
        EXPECT_LE(usage.percent, 100.0) << mountpoint;
    }
    const std::string text = common::render_system_info(info);
    for (const char* key : KEYS)
        EXPECT_NE(text.find(std::string("'") + key + "': "), std::string::npos) << key << " in " << text;
    // On a running machine no measure may be missing, and the search covers the nested values too,
    // not just the nine keys.
    EXPECT_EQ(text.find("None"), std::string::npos) << text;
}

// Only partitions of block devices count: /proc and the like never appear among the disks.
TEST(SystemInfo, DiskUsageLeavesOutPseudoFileSystems)
{
    const auto info = common::get_system_info();
    // Mount points are compared as whole strings: /run itself must not appear, but a real disk
    // mounted somewhere below it would be accepted.
    for (const auto& [mountpoint, usage] : info.disk_usage)
        for (const char* pseudo : {"/proc", "/sys", "/dev/pts", "/dev/shm", "/run"})
            EXPECT_NE(mountpoint, pseudo);
}

TEST(SystemInfo, MissingMeasuresShowAsNone)
{
    // A default-constructed SystemInfo holds no measures. The eight optional ones print None,
    // while disk_usage is a list and prints as [].
    common::SystemInfo info;
    const std::string text = common::render_system_info(info);
    EXPECT_EQ(text,
              "{'boot_time': None, 'cpu_count': None, 'cpu_stats': None, 'cpu_times': None, "
              "'disk_io_counters': None, 'disk_usage': [], 'net_io_counters': None, 'swap_memory': None, "
              "'virtual_memory': None}");
    // The values are total, used, free and percent. 44.4 is 40 / (40 + 50) and not 40 / 100: used
    // and free need not add up to the total.
    info.disk_usage.push_back({"/", {100, 40, 50, 44.4}});
    info.cpu_count = 4;
    EXPECT_NE(
        common::render_system_info(info).find(
            "'cpu_count': 4, 'cpu_stats': None, 'cpu_times': None, 'disk_io_counters': None, 'disk_usage': "
            "[('/', {'total': 100, 'used': 40, 'free': 50, 'percent': 44.4})]"),
        std::string::npos);
}

TEST(SystemInfo, MessageTextsHaveTheirLines)
{
    // One variable is set and the other removed, so both forms of an entry are seen: a quoted
    // value and None.
    setenv("SSL_CERT_FILE", "/opt/certs/ca.pem", 1);
    unsetenv("CURL_CA_BUNDLE");
    const auto env = common::get_env_info();
    ASSERT_EQ(env.size(), 2u);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces and the template arguments.
    EXPECT_EQ(env[0],
              (std::pair<std::string, std::optional<std::string>>{"SSL_CERT_FILE", "/opt/certs/ca.pem"}));
    EXPECT_EQ(env[1], (std::pair<std::string, std::optional<std::string>>{"CURL_CA_BUNDLE", std::nullopt}));

    const auto [description, machine] = common::get_platform_info();
    EXPECT_TRUE(description.starts_with("Linux-")) << description;
    EXPECT_FALSE(machine.empty());
    const std::string platform_line = "platform: ('" + description + "', '" + machine + "')";
    const std::string env_line =
        "env_info: [('SSL_CERT_FILE', '/opt/certs/ca.pem'), ('CURL_CA_BUNDLE', None)]";

    EXPECT_EQ(common::get_additional_info(), platform_line + "\n" + env_line);
    const std::string start = common::get_start_msg();
    EXPECT_TRUE(start.starts_with(platform_line + "\n" + env_line + "\nsys_info: {'boot_time': ")) << start;
    // The prefix checked above already contains two line breaks, so a total of two means that the
    // sys_info text is a single line and that nothing ends the message with a break.
    EXPECT_EQ(std::count(start.begin(), start.end(), '\n'), 2) << start;
}

TEST(SystemInfo, ExcMsgDescribesTheFailureBeingHandled)
{
    std::string message;
    try {
        // get_exc_msg is not given the exception; it describes the one being handled, so it has to
        // be called inside the catch block.
        throw OsError(EACCES, "Permission denied: '/game/packs/base.tw'", "/game/packs/base.tw");
    } catch (...) {
        message = common::get_exc_msg("RuntimeError");
    }
    EXPECT_TRUE(message.starts_with("RuntimeError\nsys_info: {'boot_time': ")) << message;
    const auto trace = message.find("\ntraceback: ");
    ASSERT_NE(trace, std::string::npos) << message;
    // The search must give the same position as the bare marker did, so the full description
    // directly follows the first "traceback: " in the message.
    EXPECT_EQ(message.find("\ntraceback: tw::OsError: Permission denied: '/game/packs/base.tw' (errno " +
                           std::to_string(EACCES) + ", file '/game/packs/base.tw')\nCall stack"),
              trace)
        << message;
    // At least the test body's frame and the test runner's below it.
    EXPECT_GE(std::count(message.begin() + static_cast<long>(trace), message.end(), '\n'), 3) << message;

    try {
        throw std::out_of_range("index 7");
    } catch (...) {
        EXPECT_NE(common::get_exc_msg("ValueError").find("\ntraceback: std::out_of_range: index 7\n"),
                  std::string::npos);
    }
    try {
        throw 42;
    } catch (...) {
        // An int carries no message, so only the name of its type is printed.
        EXPECT_NE(common::get_exc_msg("Exception").find("\ntraceback: int\n"), std::string::npos);
    }
    // Called outside any handler there is nothing to describe, and the text says so instead of
    // failing.
    EXPECT_NE(common::get_exc_msg("Exception").find("\ntraceback: no exception\n"), std::string::npos);
}

TEST(CompId, IsTheHardwareAddressInDecimal)
{
    // The 48-bit address is read as one number, highest byte first: 0x0242 * 2^32 + 0xAC110002 is
    // 2482491097088 + 2886795266, or 2485377892354.
    EXPECT_EQ(common::detail::comp_id_from([] { return std::uint64_t{0x0242AC110002}; }), "2485377892354");
    // The largest 48-bit value, 281474976710655, has 15 digits, which is the upper limit in the
    // pattern. The other form is the random fallback, whose fraction may be printed with a
    // negative exponent when it is tiny.
    const std::string id = common::get_comp_id();
    // This machine may or may not have a network card; either form is a valid answer here.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{1,15}|R0\.\d+(e-\d+)?)"))) << id;
}

TEST(CompId, FallsBackToARandomFractionWhenTheAddressIsUnavailable)
{
    test::CommonLog log;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The return type is spelled out because a body that only throws would be deduced as void.
        const std::string id = common::detail::comp_id_from([]() -> std::uint64_t {
            throw std::system_error(std::make_error_code(std::errc::no_such_device));
        });
        ASSERT_TRUE(id.starts_with("R")) << id;
        // The leading R is skipped so that the rest can be read as a number.
        const double fraction = std::stod(id.substr(1));
        EXPECT_GE(fraction, 0.0);
        EXPECT_LT(fraction, 1.0);
        seen.insert(id);
    }
    EXPECT_GT(seen.size(), 1u) << "the fraction is random";
    // Each of the 20 calls logs its own failure.
    EXPECT_EQ(log.count_starting("Failed getnode: "), 20) << log.text();
}
