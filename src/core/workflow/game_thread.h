// GameThread: installs the anti-cheat service, then runs the game through its bootstrapper and waits
// for it, off the GUI thread.
#pragma once

#include <QThread>

#include <atomic>
#include <filesystem>
#include <string>

namespace tw::threads {

// The two programs of a game start and what they are given.
struct GameLaunch
{
    std::filesystem::path game_client_dir; // GAME_DIR / "x64"
    std::filesystem::path anticheat_dir;   // game client folder / "EasyAntiCheat"
    std::filesystem::path anticheat_setup; // anti-cheat folder / "EasyAntiCheat_EOS_Setup.exe"
    std::string product_id;                // the build's anti-cheat product identifier
    std::filesystem::path bootstrapper;    // game client folder / "start_protected_game.exe"
};

// The launch of this process's game folder with the build's product identifier.
GameLaunch game_launch();

class GameThread final : public QThread
{
    Q_OBJECT

public:
    explicit GameThread(GameLaunch launch = game_launch(), QObject* parent = nullptr);
    ~GameThread() override;

protected:
    void run() override;

private:
    // False when the setup could not be started (reported); its exit code does not count.
    bool run_anticheat();
    void run_game();

    GameLaunch m_launch;
    std::atomic<bool> m_leaving{false};
    // Set as the thread ends (finished()); the destructor reads it after wait() (see there).
    void mark_run_ended();
    std::atomic<bool> m_run_ended{false};
};

} // namespace tw::threads
