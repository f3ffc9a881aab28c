// The headless stand-in for the main window during `tarnwick-cli update`: prints every state and
// progress report, answers the questions from the command line, and decides the exit status.
#pragma once

#include "core/workflow/main_thread.h"

#include <QObject>

#include <optional>

namespace tw::settings_manager {
class SettingsManager;
}
namespace tw::url_manager {
class UrlManager;
}

namespace tw::cli {

struct UpdateAnswers
{
    bool no_update = false;         // no to the launcher and game update questions
    bool offline = false;           // go on without the server
    bool accept_unverified = false; // yes to the certificate question
    bool force_verify = false;      // a forced verification once the game is ready
};

// Exit statuses of the update command.
enum UpdateExit : int
{
    EXIT_CAN_PLAY = 0,
    EXIT_CRITICAL_ERROR = 1,
    EXIT_FILEACCESS_ERROR = 2,
    EXIT_STOPPED = 3,
    EXIT_NEED_SHUTDOWN = 4,
};

// A window asks the player before every update round; unattended, the answer is yes at most this many
// times in one run, so a server whose content never verifies ends the run instead of looping.
inline constexpr int MAX_UPDATE_ROUNDS = 3;

class UpdateFront final : public QObject
{
    Q_OBJECT

public:
    UpdateFront(threads::MainThread& thread, settings_manager::SettingsManager& settings,
                url_manager::UrlManager& urls, UpdateAnswers answers);

    // The decided status; EXIT_STOPPED while the workflow has not settled.
    int exit_status() const { return m_exit.value_or(EXIT_STOPPED); }

    // A close from outside (SIGTERM, SIGINT): the run ends as stopped unless it had settled already.
    void close();

public slots:
    void on_change(tw::locale::STATE state, QString exc_filename);
    void on_show(tw::locale::STATE state, tw::threads::MainProgress progress_1,
                 tw::threads::WorkerProgress progress_2);

private:
    void check_server_key();
    // Settles with `status` and lets the workflow end after its turn.
    void finish(int status);

    threads::MainThread& m_thread;
    settings_manager::SettingsManager& m_settings;
    url_manager::UrlManager& m_urls;
    UpdateAnswers m_answers;
    bool m_verify_requested = false;
    int m_update_rounds = 0;
    std::optional<int> m_exit;
};

} // namespace tw::cli
