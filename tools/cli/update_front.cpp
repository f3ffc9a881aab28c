/*
 * Answers the questions the workflow thread raises from options fixed beforehand, and settles the
 * run's exit status. on_change() receives each state, prints it and, where an answer is due, sets
 * the next state on the thread or ends the run; on_show() reports progress in between. m_exit is
 * the shared switch: once it holds a value, both ignore what still arrives. finish() sets it and
 * tells the thread to stop, and close() goes through it for a run ended from outside.
 */
#include "update_front.h"

#include "status_line.h"

#include "core/logging/log.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/url_manager.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <variant>

namespace tw::cli {
namespace {

using locale::STATE;

logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("tools.cli.update");
    return logger;
}

StatusLine& status_line()
{
    // One instance for the whole process, because print_line() must clear the very line on_show()
    // drew.
    static StatusLine line;
    return line;
}

void print_line(const std::string& line)
{
    status_line().clear();
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Words the progress for plain output, one overload per kind. The std::monostate one is there for
// std::visit to compile, as on_show() returns before using it.
struct ProgressText
{
    const threads::WorkerProgress& worker;

    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double percent) const { return fmt::format("{:.1f}", percent); }
    std::string operator()(const threads::LauncherProgress& p) const
    {
        return fmt::format("{} {}/{} MiB", p.percent, p.downloaded, p.total);
    }
    std::string operator()(const download_manager::DownloadProgress& p) const
    {
        std::string text =
            fmt::format("{} {}/{} MiB {} Mbit/s {}", p.percent, p.downloaded, p.total, p.speed, p.time_left);
        if (worker)
            text += fmt::format(" worker {:.1f}", *worker);
        return text;
    }
};

} // namespace

UpdateFront::UpdateFront(threads::MainThread& thread, settings_manager::SettingsManager& settings,
                         url_manager::UrlManager& urls, UpdateAnswers answers)
    : m_thread(thread), m_settings(settings), m_urls(urls), m_answers(answers)
{}

void UpdateFront::on_change(STATE state, QString exc_filename)
{
    if (m_exit)
        return; // settled: what the workflow does on its way out is not this run's answer
    print_line("state: " + locale::to_str(state));
    switch (state) {
    case STATE::CHECK_SERVER_ACCESS_BY_KEY:
        check_server_key();
        break;
    case STATE::FAILED_SERVER_ACCESS:
        log()->info("[ui] ask_not_connect_server");
        if (m_answers.offline)
            m_thread.set_state(STATE::CAN_PLAY);
        else
            finish(EXIT_STOPPED);
        break;
    case STATE::FAILED_VERIFY_SSL:
        log()->info("[ui] ask_not_verify_ssl");
        if (m_answers.accept_unverified) {
            // Nothing is taken from a server that cannot prove who it is: the road without it.
            m_thread.set_state(STATE::CAN_PLAY);
        } else {
            finish(EXIT_STOPPED);
        }
        break;
    case STATE::ASK_DOWNLOAD_LAUNCHER:
        log()->info("[ui] ask_download_launcher");
        if (m_answers.no_update)
            finish(EXIT_STOPPED);
        else
            m_thread.set_state(STATE::DOWNLOAD_LAUNCHER);
        break;
    case STATE::ASK_UPDATE_GAME:
        log()->info("[ui] ask_update_game");
        // Printed ahead of the answer, so a run with no_update still reports the size.
        if (const auto space = m_thread.update_space())
            print_line(fmt::format("update size: download {} MB, disk {} MB, free {} MB",
                                   space->download_mb(), space->disk_mb(), space->free_mb()));
        if (m_answers.no_update) {
            // Counted before comparing: with a limit of 3, the first three questions start an
            // update and the fourth gives up. This ends a run whose updates never satisfy the
            // check.
            finish(EXIT_STOPPED);
        } else if (++m_update_rounds > MAX_UPDATE_ROUNDS) {
            log()->error("[ui] The game still needs an update after {} update rounds", MAX_UPDATE_ROUNDS);
            print_line(
                fmt::format("gave up: the game still needs an update after {} rounds", MAX_UPDATE_ROUNDS));
            finish(EXIT_CRITICAL_ERROR);
        } else {
            m_thread.set_state(STATE::UPDATE_GAME);
        }
        break;
    case STATE::LOAD_NEWS:
        log()->info("[ui] to_can_play");
        m_thread.set_state(STATE::CAN_PLAY);
        break;
    case STATE::CAN_PLAY:
        // The flag lets the verification be asked for once; without it, each return to CAN_PLAY
        // would start another and the run would not end.
        if (m_answers.force_verify && !m_verify_requested) {
            m_verify_requested = true;
            m_thread.set_state(STATE::FORCE_VERIFY_GAME_VERSION);
        } else {
            finish(EXIT_CAN_PLAY);
        }
        break;
    case STATE::NEED_SHUTDOWN:
        finish(EXIT_NEED_SHUTDOWN);
        break;
    case STATE::CRITICAL_ERROR:
        // Only the status is recorded here and in the two cases below; unlike finish(), this
        // neither clears running nor wakes the thread.
        m_exit = EXIT_CRITICAL_ERROR;
        break;
    case STATE::FILEACCESS_ERROR:
        if (m_thread.refused_for_space()) {
            const auto space = m_thread.update_space().value_or(download_manager::UpdateSpace{});
            print_line(fmt::format("no space: needed {} MB, free {} MB", space.disk_mb(), space.free_mb()));
        }
        if (!exc_filename.isEmpty())
            print_line("denied: " + exc_filename.toStdString());
        m_exit = EXIT_FILEACCESS_ERROR;
        break;
    case STATE::UNDEFINED:
        m_exit = EXIT_STOPPED;
        break;
    default:
        break;
    }
}

void UpdateFront::on_show(STATE state, threads::MainProgress progress_1, threads::WorkerProgress progress_2)
{
    if (m_exit || std::holds_alternative<std::monostate>(progress_1))
        return;
    // A person at a terminal watches one line being redrawn; scripts and logs get a line per report.
    if (status_line().active())
        status_line().show(state, progress_1, progress_2);
    else
        print_line("progress: " + locale::to_str(state) + " " +
                   std::visit(ProgressText{progress_2}, progress_1));
}

void UpdateFront::check_server_key()
{
    std::optional<std::string> server_key;
    const auto stored = m_settings.get("server_key");
    // A stored value that is not a string leaves server_key empty, and the access check is made
    // all the same.
    if (const auto* key = stored.get_if<std::string>())
        server_key = *key;
    if (m_urls.has_server_access_by_key(server_key)) {
        m_thread.set_state(STATE::CHECK_SERVER_ACCESS);
        return;
    }
    // A refused key is dropped from the settings before the run ends, so it is not offered again
    // from there.
    m_settings.remove("server_key");
    log()->info("[ui] Access to the server is refused: {}", m_urls.SERVER_URL);
    print_line("refused: " + m_urls.SERVER_URL);
    finish(EXIT_STOPPED);
}

void UpdateFront::close()
{
    log()->info("[user] close");
    print_line("closed");
    // A status settled earlier outlives the close: a run that had reached EXIT_CAN_PLAY keeps it.
    finish(m_exit.value_or(EXIT_STOPPED));
}

void UpdateFront::finish(int status)
{
    m_exit = status;
    // Cleared before the wake, so the woken thread finds it already false; the other way round it
    // could look too early and go on.
    m_thread.running = false;
    m_thread.wake();
}

} // namespace tw::cli
