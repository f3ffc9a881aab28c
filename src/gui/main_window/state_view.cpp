/*
 * Maps a workflow state, with the progress and offline facts beside it, to plain values that the
 * window can apply. The functions keep nothing between calls and touch no widget, so equal input
 * gives equal views as long as the language stays the same. state_view decides which parts are
 * seen, play_enabled whether Play can be pressed, and status_view what the status line and the bar
 * say.
 */
#include "gui/main_window/state_view.h"

#include "core/locale/catalogue.h"

#include <fmt/format.h>

#include <variant>

namespace tw::gui {

using locale::STATE;

StateView state_view(STATE state)
{
    // Starts from the defaults: no bars, no pause or resume, the content shown, no question. A
    // case sets just what differs, so a state without a case, such as CAN_PLAY, shows the plain
    // content.
    StateView view;
    switch (state) {
    case STATE::DOWNLOAD_LAUNCHER:
    case STATE::VERIFY_GAME_VERSION:
    case STATE::FORCE_VERIFY_GAME_VERSION:
        view.download_bar = true;
        break;
    case STATE::UPDATE_GAME:
        view.download_bar = true;
        view.worker_bar = true;
        view.pause_button = true;
        break;
    case STATE::UPDATE_GAME_ON_PAUSE:
        // Both bars stay off during a pause, and Resume takes the place that Pause had.
        view.resume_button = true;
        break;
    case STATE::CHECK_SERVER_PATCH:
        view.content = ContentView::Maintenance;
        break;
    // The key's check and the server's check that follows it leave the picture as it was.
    case STATE::CHECK_SERVER_ACCESS_BY_KEY:
    case STATE::CHECK_SERVER_ACCESS:
        view.content = ContentView::Unchanged;
        break;
    case STATE::FAILED_SERVER_ACCESS:
        // The questions after a failure wait for the player, as question_times_out stays false;
        // the two ASK states below answer themselves.
        view.news_untold = true;
        view.question = StateQuestion::NotConnectServer;
        break;
    case STATE::FAILED_VERIFY_SSL:
        view.news_untold = true;
        view.question = StateQuestion::NotVerifySsl;
        break;
    case STATE::CRITICAL_ERROR:
    case STATE::FILEACCESS_ERROR:
    case STATE::UNDEFINED:
        view.news_untold = true;
        break;
    case STATE::ASK_DOWNLOAD_LAUNCHER:
        view.question = StateQuestion::DownloadLauncher;
        view.question_times_out = true;
        break;
    case STATE::ASK_UPDATE_GAME:
        view.question = StateQuestion::UpdateGame;
        view.question_times_out = true;
        break;
    default:
        break;
    }
    return view;
}

bool play_enabled(STATE state, std::optional<bool> offline_missing)
{
    // No value means the server was reached, and counts as nothing missing. In CAN_PLAY, no value
    // and false both enable Play, and true disables it.
    return state == STATE::CAN_PLAY && !offline_missing.value_or(false);
}

// The text is built in layers, each replacing or extending the one before: the state's own text,
// the result of a check, the offline notice, then the progress. The offline notice therefore wins
// over the check's result when both apply.
StatusView status_view(STATE state, const threads::MainProgress& progress_1,
                       std::optional<bool> offline_missing, bool verified)
{
    StatusView view{locale::get_text(state), 0};
    // Ready after the player's own check of the game files: its result, not only the state.
    if (state == STATE::CAN_PLAY && verified)
        view.text = locale::lc(locale::STR::VERIFY_GAME_DONE);
    // Ready without the server: the player is told what could not be checked, or what is missing.
    if (state == STATE::CAN_PLAY && offline_missing)
        view.text = locale::lc(*offline_missing ? locale::STR::OFFLINE_PACKS_MISSING
                                                : locale::STR::OFFLINE_NOT_CHECKED);
    if (const auto* percent = std::get_if<double>(&progress_1)) {
        // The cast drops the fraction: 42.9 puts the bar at 42 and ends the text with ": 42%".
        view.bar = static_cast<int>(*percent);
        view.text = fmt::format("{}: {}%", view.text, view.bar);
    } else if (const auto* launcher = std::get_if<threads::LauncherProgress>(&progress_1)) {
        // The bar follows the report in any state, but the numbers go only into the text of
        // DOWNLOAD_LAUNCHER. A late report cannot alter another state's text.
        view.bar = launcher->percent;
        if (state == STATE::DOWNLOAD_LAUNCHER)
            view.text = locale::fill_placeholders(view.text, {std::to_string(launcher->percent),
                                                              std::to_string(launcher->downloaded),
                                                              std::to_string(launcher->total)});
    } else if (const auto* game = std::get_if<download_manager::DownloadProgress>(&progress_1)) {
        view.bar = static_cast<int>(game->percent);
        if (state == STATE::UPDATE_GAME)
            view.text = locale::fill_placeholders(
                view.text, {std::to_string(game->percent), std::to_string(game->downloaded),
                            std::to_string(game->total), game->speed, game->time_left});
    }
    // A progress value of none of these kinds arrives here with the bar at 0 and the text
    // unchanged.
    return view;
}

} // namespace tw::gui
