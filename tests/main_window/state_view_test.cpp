// What the main window shows in each workflow state, and the status line a progress report makes:
// decided without a widget, so checked here without one.
#include "core/locale/catalogue.h"
#include "gui/main_window/state_view.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace tw::gui {

// A failed comparison names the fields rather than printing bytes.
void PrintTo(const StateView& view, std::ostream* out)
{
    *out << "{bars " << view.download_bar << view.worker_bar << ", pause/resume " << view.pause_button
         << view.resume_button << ", content " << static_cast<int>(view.content) << ", news untold "
         << view.news_untold << ", question " << static_cast<int>(view.question) << ", times out "
         << view.question_times_out << "}";
}

} // namespace tw::gui

namespace {

using tw::gui::ContentView;
using tw::gui::StateQuestion;
using tw::gui::StateView;
using tw::locale::STATE;

constexpr ContentView Maint = ContentView::Maintenance;
constexpr ContentView Shown = ContentView::Content;
// Kept is a value of its own rather than a default. The rows of the two server access checks
// expect it, so a view that answered Shown or Maint there would fail.
constexpr ContentView Kept = ContentView::Unchanged;

// One state with the whole view expected for it. Rows fill StateView by position, and six of its
// eight members are bools, so swapping two bool members in StateView would still compile and
// silently change what the rows mean.
struct Row
{
    STATE state;
    StateView view;
};

// Every state, with {download bar, worker bar, pause, resume, content, news untold, question, times out}.
const Row ROWS[] = {
    {STATE::UNDEFINED, {false, false, false, false, Shown, true, StateQuestion::None, false}},
    {STATE::CRITICAL_ERROR, {false, false, false, false, Shown, true, StateQuestion::None, false}},
    {STATE::FILEACCESS_ERROR, {false, false, false, false, Shown, true, StateQuestion::None, false}},
    {STATE::CHECK_SERVER_ACCESS_BY_KEY,
     {false, false, false, false, Kept, false, StateQuestion::None, false}},
    {STATE::CHECK_SERVER_ACCESS, {false, false, false, false, Kept, false, StateQuestion::None, false}},
    {STATE::FAILED_SERVER_ACCESS,
     {false, false, false, false, Shown, true, StateQuestion::NotConnectServer, false}},
    {STATE::CHECK_SERVER_PATCH, {false, false, false, false, Maint, false, StateQuestion::None, false}},
    {STATE::FAILED_VERIFY_SSL, {false, false, false, false, Shown, true, StateQuestion::NotVerifySsl, false}},
    {STATE::VERIFY_LAUNCHER_VERSION, {false, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::ASK_DOWNLOAD_LAUNCHER,
     {false, false, false, false, Shown, false, StateQuestion::DownloadLauncher, true}},
    {STATE::DOWNLOAD_LAUNCHER, {true, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::UPDATE_LAUNCHER, {false, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::VERIFY_GAME_VERSION, {true, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::ASK_UPDATE_GAME, {false, false, false, false, Shown, false, StateQuestion::UpdateGame, true}},
    {STATE::UPDATE_GAME, {true, true, true, false, Shown, false, StateQuestion::None, false}},
    {STATE::UPDATE_GAME_ON_PAUSE, {false, false, false, true, Shown, false, StateQuestion::None, false}},
    {STATE::FORCE_VERIFY_GAME_VERSION, {true, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::LOAD_NEWS, {false, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::NEED_SHUTDOWN, {false, false, false, false, Shown, false, StateQuestion::None, false}},
    {STATE::CAN_PLAY, {false, false, false, false, Shown, false, StateQuestion::None, false}},
};

// Whether `text` holds every part, and no placeholder is left.
testing::AssertionResult filled(const std::string& text, std::initializer_list<std::string_view> parts)
{
    // Each part is searched from the start of the text, so neither order nor overlap is checked.
    // Callers put spaces or punctuation around a number, as in " 24 ", so that it is not found
    // inside a longer one.
    for (const auto part : parts)
        if (text.find(part) == std::string::npos)
            return testing::AssertionFailure() << "\"" << part << "\" missing from \"" << text << "\"";
    // A pair of empty braces is what stays in the text when a value was not put in its place.
    if (text.find("{}") != std::string::npos)
        return testing::AssertionFailure() << "a placeholder left in \"" << text << "\"";
    return testing::AssertionSuccess();
}

// The whole view is compared at once, so a row settles the bars, the buttons, the content and the
// question together. A state added to the enum is covered here, and in the play test below, only
// once it has a row in ROWS. The state's name is streamed because PrintTo shows the view alone.
TEST(StateView, EachStateShowsItsBarsButtonsContentAndQuestion)
{
    for (const auto& row : ROWS)
        EXPECT_EQ(tw::gui::state_view(row.state), row.view) << tw::locale::to_str(row.state);
}

// Takes only the states from ROWS, not their views. The second argument has three readings:
// nullopt and false both leave the decision to the state, while true refuses play whatever the
// state is.
TEST(StateView, PlayIsPressedOnlyWhenReadyWithNoRecordedPackMissing)
{
    for (const auto& row : ROWS) {
        const bool ready = row.state == STATE::CAN_PLAY;
        EXPECT_EQ(tw::gui::play_enabled(row.state, std::nullopt), ready) << tw::locale::to_str(row.state);
        EXPECT_EQ(tw::gui::play_enabled(row.state, false), ready) << tw::locale::to_str(row.state);
        // This holds for the CAN_PLAY row too, where the two checks above expect play to be
        // enabled.
        EXPECT_FALSE(tw::gui::play_enabled(row.state, true)) << tw::locale::to_str(row.state);
    }
}

// Calls status_view with a matching progress, with a state that ignores the progress text, and
// with no progress at all. The last two arguments stay at nullopt and false, so no offline or
// verified wording can mix in.
TEST(StatusView, AProgressFillsTheTextOnlyOfItsOwnState)
{
    namespace threads = tw::threads;
    // The values land in different places of the text: 42 before the percent sign and also in the
    // bar, 10 right after it, 24 further on, "3.1" behind the parenthesis and the time behind the
    // tilde. They all differ, so two swapped arguments would show.
    const tw::download_manager::DownloadProgress game{42, 10, 24, "3.1", "00:00:05"};
    const auto update = tw::gui::status_view(STATE::UPDATE_GAME, game, std::nullopt, false);
    EXPECT_EQ(update.bar, 42);
    // Only the values and the signs around them are fixed; the words between them are left open.
    EXPECT_TRUE(filled(update.text, {"42% 10 ", " 24 ", "(3.1 ", "~ 00:00:05"}));
    // The pause keeps its own words; the bar stays where the download stood.
    const auto paused = tw::gui::status_view(STATE::UPDATE_GAME_ON_PAUSE, game, std::nullopt, false);
    EXPECT_EQ(paused, (tw::gui::StatusView{tw::locale::get_text(STATE::UPDATE_GAME_ON_PAUSE), 42}));

    const auto launcher = tw::gui::status_view(STATE::DOWNLOAD_LAUNCHER, threads::LauncherProgress{7, 3, 40},
                                               std::nullopt, false);
    EXPECT_EQ(launcher.bar, 7);
    EXPECT_TRUE(filled(launcher.text, {"7% 3 ", " 40 "}));

    // The fraction is cut off, not rounded: 42.7 gives 42 in both the text and the bar, where
    // rounding would give 43.
    const auto check = tw::gui::status_view(STATE::VERIFY_GAME_VERSION, 42.7, std::nullopt, false);
    EXPECT_EQ(check, (tw::gui::StatusView{tw::locale::get_text(STATE::VERIFY_GAME_VERSION) + ": 42%", 42}));

    // With no progress reported, the state's plain text stands without any numbers and the bar is
    // at 0.
    const auto idle = tw::gui::status_view(STATE::UPDATE_GAME, std::monostate{}, std::nullopt, false);
    EXPECT_EQ(idle, (tw::gui::StatusView{tw::locale::get_text(STATE::UPDATE_GAME), 0}));
}

// In CAN_PLAY two inputs choose the text. An offline result, when there is one, decides alone;
// without one, verified chooses between the check's closing words and the plain ready text.
TEST(StatusView, ReadyTellsTheCheckItFollowsAndWhatTheServerCouldNotConfirm)
{
    namespace STR = tw::locale::STR;
    using tw::locale::lc;
    struct Case
    {
        // Three values matter: nullopt for no offline result, false for the "not checked" words,
        // true for the "packs missing" words. Treating nullopt as false would give the first two
        // rows the wrong text.
        std::optional<bool> offline_missing;
        bool verified;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, false, tw::locale::get_text(STATE::CAN_PLAY)},
        {std::nullopt, true, lc(STR::VERIFY_GAME_DONE)},
        {false, false, lc(STR::OFFLINE_NOT_CHECKED)},
        {true, false, lc(STR::OFFLINE_PACKS_MISSING)},
        // Without the server the check could not have been made: the offline word wins.
        {true, true, lc(STR::OFFLINE_PACKS_MISSING)},
    };
    for (const auto& c : cases) {
        const auto view =
            tw::gui::status_view(STATE::CAN_PLAY, std::monostate{}, c.offline_missing, c.verified);
        // A nullopt prints as 0 just like false, so the first and third rows both show "0 0" on
        // failure; the expected text tells them apart.
        EXPECT_EQ(view.text, c.text) << c.offline_missing.value_or(false) << " " << c.verified;
        // The equality above would also pass if both lookups returned an empty string; this check
        // rules that out.
        EXPECT_NE(view.text, "");
    }
    // Those words belong to ready only.
    EXPECT_EQ(tw::gui::status_view(STATE::LOAD_NEWS, std::monostate{}, true, true).text,
              tw::locale::get_text(STATE::LOAD_NEWS));
}

} // namespace
