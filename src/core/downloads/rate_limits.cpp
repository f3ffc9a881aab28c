// RATE_LIST conversions and the shared token bucket of the HTTP download system.
#include "core/downloads/rate_limits.h"

#include "core/config/config.h"

#include <algorithm>

namespace tw::download_manager {

namespace {

constexpr auto MAX_WAIT = std::chrono::milliseconds(100);
constexpr double BURST_SECONDS = 0.25;

} // namespace

std::int64_t kbps_to_bytes(int kbps)
{
    // Widened before multiplying, so a large int can't overflow; 500 gives 512000, and a negative
    // value counts as no limit.
    return kbps > 0 ? static_cast<std::int64_t>(kbps) * 1024 : 0;
}

int rate_of_index(std::int64_t index)
{
    // RATE_LIST must not be empty: std::clamp needs a lower bound no greater than `last`.
    const auto last = static_cast<std::int64_t>(config::RATE_LIST.size()) - 1;
    return config::RATE_LIST[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last))];
}

int index_of_rate(int kbps)
{
    const auto found = std::find(config::RATE_LIST.begin(), config::RATE_LIST.end(), kbps);
    return found == config::RATE_LIST.end() ? 0 : static_cast<int>(found - config::RATE_LIST.begin());
}

void TransferBudget::set_rate(std::int64_t bytes_per_second)
{
    {
        std::lock_guard lock(m_mutex);
        m_rate = std::max<std::int64_t>(bytes_per_second, 0);
        // A changed limit starts afresh: a debt run up under a lower one is forgiven.
        m_tokens = 0;
        m_stamp = Clock::now();
    }
    m_changed.notify_all();
}

std::int64_t TransferBudget::rate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

void TransferBudget::refill_locked(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_stamp).count();
    // Moving the stamp with each refill keeps any interval from being credited twice. The caller
    // holds m_mutex.
    m_stamp = now;
    const double rate = static_cast<double>(m_rate);
    m_tokens = std::min(m_tokens + seconds * rate, rate * BURST_SECONDS);
}

void TransferBudget::take(std::int64_t bytes, const std::function<bool()>& interrupted)
{
    std::unique_lock lock(m_mutex);
    if (m_rate <= 0)
        return;
    refill_locked(Clock::now());
    // The bytes have already arrived, so they are charged before waiting and the balance may go
    // negative. At 1000 B/s with 250 tokens saved, taking 1500 leaves -1250, a wait of about 1.25
    // s in slices. An interrupted caller's bytes stay charged.
    m_tokens -= static_cast<double>(bytes);
    while (m_rate > 0 && m_tokens < 0) {
        const auto wait = std::chrono::duration<double>(-m_tokens / static_cast<double>(m_rate));
        m_changed.wait_for(lock, std::min<std::chrono::duration<double>>(wait, MAX_WAIT));
        // Called with m_mutex held, so the callback must not use this budget.
        if (interrupted && interrupted())
            return;
        refill_locked(Clock::now());
    }
}

} // namespace tw::download_manager
