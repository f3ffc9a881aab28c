// One launcher workflow in the test process: the real URL map, torrent and download managers, update
// worker and MainThread over a scratch root folder, with a stand-in window that answers like the
// launcher's (key accepted, updates agreed, news passed on) unless a test hooks in.
#pragma once

#include "core/workflow/main_thread.h"
#include "support/scratch_dir.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::download_manager {
class DownloadManager;
}
namespace tw::game_updater {
class GameUpdater;
}
namespace tw::torrent_manager {
class TorrentManager;
}
namespace tw::url_manager {
class UrlManager;
}

namespace tw::test {

class FixtureServer;

struct ShowRecord
{
    locale::STATE state;
    threads::MainProgress progress_1;
    threads::WorkerProgress progress_2;
};

class Window final : public QObject
{
    Q_OBJECT

public:
    // Called first for every change; true when the test answered the state itself.
    std::function<bool(locale::STATE)> on_change_hook;
    std::function<void(const ShowRecord&)> on_show_hook;

    std::vector<locale::STATE> states;
    std::vector<ShowRecord> shows;
    std::string exc_filename;
    threads::MainThread* thread = nullptr;

public slots:
    void on_change(tw::locale::STATE state, QString exc_filename);
    void on_show(tw::locale::STATE state, tw::threads::MainProgress progress_1,
                 tw::threads::WorkerProgress progress_2);
};

struct HarnessOptions
{
    std::string server_url;     // the update server; empty: a closed port
    std::string ca_file;        // the bundle the requests trust
    std::string statistics_url; // where reports go; empty: a closed port
    threads::MainThreadTimings timings;
};

class WorkflowHarness
{
public:
    explicit WorkflowHarness(const HarnessOptions& options);
    ~WorkflowHarness();

    const std::filesystem::path& root() const { return m_root.path(); }
    std::filesystem::path pack_path(const std::string& pack) const;

    // Starts the workflow; gives true once `done` holds, false after `timeout_s` seconds.
    void start();
    bool run_until(const std::function<bool()>& done, int timeout_s = 120);
    // Runs until the thread has ended.
    bool run_until_finished(int timeout_s = 120);
    // Stops as the window does: clears `running`, waits, stops the transfers and the worker.
    void stop();

    std::string log_text() const;
    bool reached(locale::STATE state) const;

    Window window;
    threads::MainThread& thread() { return *m_thread; }
    game_updater::GameUpdater& updater() { return *m_updater; }
    download_manager::DownloadManager& downloads() { return *m_downloads; }

private:
    ScratchDir m_root;
    std::unique_ptr<url_manager::UrlManager> m_urls;
    std::unique_ptr<torrent_manager::TorrentManager> m_torrents;
    std::unique_ptr<download_manager::DownloadManager> m_downloads;
    std::unique_ptr<game_updater::GameUpdater> m_updater;
    std::unique_ptr<threads::MainThread> m_thread;
};

// Process ids of this process's update workers that are still alive.
std::vector<int> update_worker_pids();

} // namespace tw::test
