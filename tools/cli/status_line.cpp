/*
 * Composes a progress line and redraws it in place on a terminal. status_text() has a visitor turn
 * the progress variant into a percent and a detail text, builds the part after the bar first and
 * gives the bar what room is left. show() prints the result over the previous line and clear()
 * wipes it; m_drawn links the two, so clear() writes nothing unless a line is standing.
 */
#include "status_line.h"

#include "platform/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <variant>

namespace tw::cli {
namespace {

// Appended piece by piece: GCC 12's restrict check at -O3 misreads concatenations of temporaries.
std::string bar(double percent, int width)
{
    // Adding 0.5 rounds to the nearest cell: 50 percent of 25 cells gives 13. The clamp keeps both
    // append counts from going negative when percent lies outside 0 to 100.
    const int filled = std::clamp(static_cast<int>(percent / 100.0 * width + 0.5), 0, width);
    std::string text;
    text.reserve(static_cast<std::size_t>(width) + 2);
    text.push_back('[');
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(width - filled), '.');
    text.push_back(']');
    return text;
}

struct Describe
{
    const threads::WorkerProgress& worker;

    std::pair<double, std::string> operator()(std::monostate) const { return {0, ""}; }
    std::pair<double, std::string> operator()(double percent) const { return {percent, ""}; }
    std::pair<double, std::string> operator()(const threads::LauncherProgress& p) const
    {
        return {p.percent, fmt::format("{}/{} MiB", p.downloaded, p.total)};
    }
    std::pair<double, std::string> operator()(const download_manager::DownloadProgress& p) const
    {
        std::string text =
            fmt::format("{}/{} MiB  {} Mbit/s  {} left", p.downloaded, p.total, p.speed, p.time_left);
        if (worker)
            text += fmt::format("  applied {:.0f}%", *worker);
        return {static_cast<double>(p.percent), text};
    }
};

} // namespace

std::string status_text(locale::STATE state, const threads::MainProgress& progress,
                        const threads::WorkerProgress& worker, int columns)
{
    const auto [percent, details] = std::visit(Describe{worker}, progress);
    const std::string tail = fmt::format(" {:3.0f}%  {}{}{}", percent, locale::to_str(state),
                                         details.empty() ? "" : "  ", details);
    // The 3 covers the two brackets and a free last column: 60 columns and a tail of 30 leave 27
    // cells, 59 characters in all.
    const int bar_width = std::clamp(columns - static_cast<int>(tail.size()) - 3, 10, 40);
    std::string text = bar(percent, bar_width);
    text += tail;
    // Needed when even the minimum bar of 10 is too wide. A line that wrapped could not be
    // redrawn, as the carriage return in show() goes back only to the start of the last row.
    if (static_cast<int>(text.size()) > columns - 1)
        text.resize(static_cast<std::size_t>(std::max(0, columns - 1)));
    return text;
}

StatusLine::StatusLine() : m_terminal(platform::is_terminal(stdout)) {}

void StatusLine::show(locale::STATE state, const threads::MainProgress& progress,
                      const threads::WorkerProgress& worker)
{
    if (!m_terminal)
        return;
    const std::string text = status_text(state, progress, worker, platform::terminal_columns(stdout));
    // Erasing to the end of the line keeps a shorter text from leaving remains of a longer one.
    std::fputs("\r\x1b[K", stdout);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    m_drawn = true;
}

void StatusLine::clear()
{
    if (!m_drawn)
        return;
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    m_drawn = false;
}

} // namespace tw::cli
