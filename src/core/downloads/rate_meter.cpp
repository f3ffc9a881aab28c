#include "core/downloads/rate_meter.h"

namespace tw::download_manager {

RateMeter::RateMeter(Clock::duration window) : m_window(window) {}

double RateMeter::add(Clock::time_point at, std::int64_t bytes)
{
    if (!m_readings.empty() && (bytes < m_readings.back().bytes || at < m_readings.back().at))
        m_readings.clear();
    m_readings.push_back({at, bytes});
    // Keep one reading at or beyond the window's start, so the span covers the whole window.
    while (m_readings.size() > 2 && m_readings[1].at <= at - m_window)
        m_readings.pop_front();
    const Reading& oldest = m_readings.front();
    const double seconds = std::chrono::duration<double>(at - oldest.at).count();
    if (!(seconds > 0))
        return 0;
    return static_cast<double>(bytes - oldest.bytes) / seconds;
}

void RateMeter::reset()
{
    m_readings.clear();
}

} // namespace tw::download_manager
