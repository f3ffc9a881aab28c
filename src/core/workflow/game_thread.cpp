#include "core/workflow/game_thread.h"

#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/web/error_report.h"
#include "core/workflow/workflow_log.h"
#include "platform/child_process.h"
#include "platform/system_shell.h"

#include <exception>

namespace tw::threads {

using detail::log;

GameLaunch game_launch()
{
    GameLaunch launch;
    launch.game_client_dir = config::PATH().GAME_DIR / "x64";
    launch.anticheat_dir = launch.game_client_dir / "EasyAntiCheat";
    launch.anticheat_setup = launch.anticheat_dir / "EasyAntiCheat_EOS_Setup.exe";
    launch.product_id = config::build_settings().anticheat_product_id;
    launch.bootstrapper = launch.game_client_dir / "start_protected_game.exe";
    return launch;
}

GameThread::GameThread(GameLaunch launch, QObject* parent) : QThread(parent), m_launch(std::move(launch)) {}

GameThread::~GameThread()
{
    // The game outlives the launcher; only the wait for it ends here.
    m_leaving = true;
    wait();
    // What the thread did is over: QThread::wait() ordered it before this point through Qt's own lock
    // (a futex, which ThreadSanitizer cannot see); this acquire pairs with mark_run_ended()'s release.
    (void)m_run_ended.load(std::memory_order_acquire);
}

void GameThread::mark_run_ended()
{
    m_run_ended.store(true, std::memory_order_release);
}

void GameThread::run()
{
    // The release for the destructor's acquire, as the last thing this thread does that ThreadSanitizer
    // sees: finished() is emitted after run() returns, and this connection comes after those made
    // before start(), whose emission reads this object too (a queued one, its meta-object).
    connect(this, &QThread::finished, this, &GameThread::mark_run_ended,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    if (run_anticheat() && !m_leaving)
        run_game();
}

bool GameThread::run_anticheat()
{
    const std::string setup = m_launch.anticheat_setup.string();
    log()->info("run_anticheat: {}", setup);
    try {
        auto options = platform::shell_command(setup, {"install", m_launch.product_id});
        options.working_dir = m_launch.anticheat_dir;
        options.lifetime = platform::ChildLifetime::detached;
        options.quiet = true;
        platform::ChildProcess shell(options);
        // What the setup answers is its own business.
        while (!m_leaving && !shell.wait_for(std::chrono::milliseconds(250))) {
        }
        return true;
    } catch (const std::exception& error) {
        log()->critical("Failed run_anticheat: {}", error.what());
        web_utils::send_log("FAILED_RUN_ANTICHEAT");
        return false;
    }
}

void GameThread::run_game()
{
    const std::string bootstrapper = m_launch.bootstrapper.string();
    log()->info("run_game: {}", bootstrapper);
    try {
        platform::ChildOptions options;
        options.argv = {bootstrapper};
        options.working_dir = m_launch.game_client_dir;
        // The game is the player's: it keeps running if the launcher ends.
        options.lifetime = platform::ChildLifetime::detached;
        options.quiet = true;
        platform::ChildProcess game(options);
        while (!m_leaving && !game.wait_for(std::chrono::milliseconds(250))) {
        }
    } catch (const std::exception& error) {
        log()->critical("Failed run_game: {}", error.what());
        web_utils::send_log("FAILED_RUN_GAME");
    }
}

} // namespace tw::threads
