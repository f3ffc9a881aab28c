// The transfer limits a player chooses (KB/s of RATE_LIST, 0: none) and the budget that holds every
// connection of the HTTP download system to one shared limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::download_manager {

struct RateLimits
{
    int download_kbps = 0; // 0: no limit
    int upload_kbps = 0;
    bool operator==(const RateLimits&) const = default;
};

// KB/s in bytes per second, as libtorrent and the budget count them (1 KB = 1024 bytes, as sizes are
// MiB); 0 stays 0.
std::int64_t kbps_to_bytes(int kbps);
// The RATE_LIST entry at `index`, clamped into the list as the settings store clamps it.
int rate_of_index(std::int64_t index);
// The index of `kbps` in RATE_LIST; no limit when the value is not one of its entries.
int index_of_rate(int kbps);

// A token bucket shared by any number of threads: each takes what it received, and waits while the
// whole exceeds the rate. A small burst (a quarter of a second's worth) keeps short pauses from costing
// throughput without letting the rate be overrun for long.
class TransferBudget
{
public:
    // 0: no limit. Takes effect at once, also for threads waiting.
    void set_rate(std::int64_t bytes_per_second);
    std::int64_t rate() const;

    // Counts `bytes` against the budget and waits until the rate allows them. Returns early when
    // `interrupted` answers true (checked at least every 100 ms) or the limit is lifted.
    void take(std::int64_t bytes, const std::function<bool()>& interrupted);

private:
    using Clock = std::chrono::steady_clock;
    void refill_locked(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_rate = 0;
    double m_tokens = 0;
    Clock::time_point m_stamp{};
};

} // namespace tw::download_manager
