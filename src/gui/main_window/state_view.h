// What the main window shows in each workflow state, decided without a widget: the window applies it.
// The questions' answers and what they start stay with the window.
#pragma once

#include "core/locale/states.h"
#include "core/workflow/workflow_progress.h"

#include <optional>
#include <string>

namespace tw::gui {

// Where the window's content stands: the maintenance picture in its place, the content, or as it was.
enum class ContentView
{
    Maintenance,
    Content,
    Unchanged,
};

// The question a state asks the player; a no stops the workflow.
enum class StateQuestion
{
    None,
    NotConnectServer, // a yes goes on without the server
    NotVerifySsl,     // a yes goes on without checking the certificate
    DownloadLauncher,
    UpdateGame,
};

struct StateView
{
    // The download bar and the update worker's bar, each from zero.
    bool download_bar = false;
    bool worker_bar = false;
    // Pause and Resume of the game download, in Play's place.
    bool pause_button = false;
    bool resume_button = false;
    ContentView content = ContentView::Content;
    // A state the news will not follow (a failure, the stop): news not loaded by then are told missing.
    bool news_untold = false;
    StateQuestion question = StateQuestion::None;
    // Whether the question answers yes by itself when its count-down runs out.
    bool question_times_out = false;

    bool operator==(const StateView&) const = default;
};

StateView state_view(locale::STATE state);

// Play is pressed only when ready, and, without the server, only when no recorded pack is missing
// (`offline_missing` has a value only on that road).
bool play_enabled(locale::STATE state, std::optional<bool> offline_missing);

// The status line's text and the download bar's value that a progress report stands for. `verified`:
// ready after the player's own check of the game files.
struct StatusView
{
    std::string text;
    int bar = 0;

    bool operator==(const StatusView&) const = default;
};

StatusView status_view(locale::STATE state, const threads::MainProgress& progress_1,
                       std::optional<bool> offline_missing, bool verified);

} // namespace tw::gui
