// One redrawn line for a long step of a publication (archiving, delta encoding, torrent hashing of a
// large pack): the step, a bar, the percent, the MiB done of the total, the speed and the time left.
// Only on a terminal: elsewhere the plain lines before and after the step are what a log keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tw::publish {

class ProgressLine
{
public:
    ProgressLine(std::string step, std::uint64_t total_bytes);
    // Removes the line, so the next plain line starts where it stood.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool active() const { return m_terminal; }
    // Redraws at most ten times a second, and always at the end.
    void update(std::uint64_t done_bytes);

private:
    std::string m_step;
    std::uint64_t m_total;
    bool m_terminal;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
};

// The line's text, at most `columns` characters wide (exposed for tests).
std::string progress_text(const std::string& step, std::uint64_t done_bytes, std::uint64_t total_bytes,
                          double elapsed_seconds, int columns);

} // namespace tw::publish
