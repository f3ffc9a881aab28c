// The one status line tarnwick-cli update redraws on a terminal: a bar, the percent, the sizes, the
// speed and the time left. Off a terminal nothing of it is printed: scripts read the plain lines.
#pragma once

#include "core/workflow/main_thread.h"

#include <string>

namespace tw::cli {

class StatusLine
{
public:
    // On when standard output is a terminal.
    StatusLine();

    bool active() const { return m_terminal; }
    // Redraws the line in place.
    void show(locale::STATE state, const threads::MainProgress& progress,
              const threads::WorkerProgress& worker);
    // Removes it, so that a plain line can be printed where it stood.
    void clear();

private:
    bool m_terminal = false;
    bool m_drawn = false;
};

// The line's text, at most `columns` characters wide (exposed for tests).
std::string status_text(locale::STATE state, const threads::MainProgress& progress,
                        const threads::WorkerProgress& worker, int columns);

} // namespace tw::cli
