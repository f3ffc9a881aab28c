/*
 * Draws a progress line in place on standard output. The constructor notes the start time and
 * whether there is a terminal; update() takes the total done so far, not an increment, limits the
 * redraws and prints what progress_text() composes from the bar and the time left. The destructor
 * wipes the line if one was drawn.
 */
#include "progress_line.h"

#include "platform/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace tw::publish {
namespace {

constexpr double MIB = 1024.0 * 1024.0;

std::string bar(double fraction, int width)
{
    // Rounds to the nearest cell: 0.5 of 15 gives 8. The clamp keeps `width - filled` from going
    // negative, which would turn into a huge size below.
    const int filled = std::clamp(static_cast<int>(fraction * width + 0.5), 0, width);
    std::string text;
    text.reserve(static_cast<std::size_t>(width) + 2);
    text.push_back('[');
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(width - filled), '.');
    text.push_back(']');
    return text;
}

std::string time_left(std::uint64_t done, std::uint64_t total, double elapsed)
{
    if (done == 0 || elapsed <= 0)
        return "--:--";
    // Assumes the average speed so far: 25 of 100 bytes in 10 s leave 75 * 10 / 25 = 30 s, "0:30".
    // `done` must not exceed `total`, or the unsigned difference wraps.
    const auto seconds =
        static_cast<long>((static_cast<double>(total - done)) * elapsed / static_cast<double>(done));
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

} // namespace

std::string progress_text(const std::string& step, std::uint64_t done_bytes, std::uint64_t total_bytes,
                          double elapsed_seconds, int columns)
{
    const std::uint64_t done = std::min(done_bytes, total_bytes);
    // An empty step counts as complete, which also avoids dividing by zero.
    const double fraction = total_bytes ? static_cast<double>(done) / static_cast<double>(total_bytes) : 1.0;
    const double speed = elapsed_seconds > 0 ? static_cast<double>(done) / MIB / elapsed_seconds : 0.0;
    const std::string tail =
        fmt::format(" {:3.0f}%  {:.1f}/{:.1f} MiB  {:.1f} MiB/s  {} left", fraction * 100.0,
                    static_cast<double>(done) / MIB, static_cast<double>(total_bytes) / MIB, speed,
                    time_left(done, total_bytes, elapsed_seconds));
    std::string text = step;
    text.push_back(' ');
    // The 4 covers the space after the step, two brackets and one free column: with 80 columns and
    // 50 characters of step and tail, the bar gets 26 and the text 79.
    text += bar(fraction, std::clamp(columns - static_cast<int>(step.size() + tail.size()) - 4, 10, 30));
    text += tail;
    // The bar never shrinks below 10, so a narrow terminal needs this cut; a wrapped line could
    // not be redrawn with a carriage return.
    if (static_cast<int>(text.size()) > columns - 1)
        text.resize(static_cast<std::size_t>(std::max(0, columns - 1)));
    return text;
}

ProgressLine::ProgressLine(std::string step, std::uint64_t total_bytes)
    : m_step(std::move(step)), m_total(total_bytes), m_terminal(platform::is_terminal(stdout)),
      m_start(std::chrono::steady_clock::now())
{}

ProgressLine::~ProgressLine()
{
    if (m_drawn) {
        std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
    }
}

void ProgressLine::update(std::uint64_t done_bytes)
{
    if (!m_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw and the final one skip the time limit.
    if (m_drawn && done_bytes < m_total && now - m_last_draw < std::chrono::milliseconds(100))
        return;
    m_last_draw = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const std::string text =
        progress_text(m_step, done_bytes, m_total, elapsed, platform::terminal_columns(stdout));
    // Erasing first leaves no remains of a longer text; the flush is needed because no newline
    // follows.
    std::fputs("\r\x1b[K", stdout);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    m_drawn = true;
}

} // namespace tw::publish
