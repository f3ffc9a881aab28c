// The transfer rate shown to the player: bytes that arrived, over the time they took to arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace tw::download_manager {

// Readings of a byte counter that only grows while bytes arrive. The rate is the counter's growth over
// the measured time between the oldest reading still inside the window and the newest one, so it follows
// the real rate within one reading instead of ramping up from zero as a running average does.
class RateMeter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateMeter(Clock::duration window = std::chrono::seconds(3));

    // Adds the counter's value read at `at`; returns bytes per second, 0 until two readings exist. A
    // counter that went back (a transfer that started again from 0) starts the measurement anew.
    double add(Clock::time_point at, std::int64_t bytes);
    // Forgets every reading: the next rate spans no pause.
    void reset();

private:
    struct Reading
    {
        Clock::time_point at;
        std::int64_t bytes;
    };
    Clock::duration m_window;
    std::deque<Reading> m_readings;
};

} // namespace tw::download_manager
