/*
 * Brings up the launcher's engine in order of dependence: the root lock, the stored settings, the
 * server choice that reads them, then the download manager and the updater. The workflow thread is
 * made later, on request, and works with those last two. Shutdown runs the other way: the thread
 * is told to end, woken and waited for before the transfers and the update worker are stopped.
 * Values given in the options for a run take precedence over the stored ones.
 */
#include "core/workflow/launcher_services.h"

#include "base/errors.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/downloads/torrent_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/settings_store_access.h"
#include "core/url_manager/url_manager.h"
#include "platform/file_lock.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tw::threads {

namespace {

std::unique_ptr<platform::FileLock> take_root_lock()
{
    const auto& lock_path = config::PATH().ROOT_LOCK_PATH;
    // A failure to create the folder is not reported here; the loop goes on to try the lock
    // itself.
    std::error_code ignored;
    std::filesystem::create_directories(lock_path.parent_path(), ignored);
    // A launcher restarted by its predecessor starts while that one is still closing: a few seconds.
    for (int attempt = 0;; ++attempt) {
        auto lock = std::make_unique<platform::FileLock>(lock_path, 0);
        if (lock->locked())
            return lock;
        // Attempts 0 to 100 make 101 tries with 100 pauses of 100 ms between them, so the error
        // comes after about ten seconds.
        if (attempt == 100)
            throw OsError(EBUSY,
                          "Another program is updating this folder: " + lock_path.parent_path().string(),
                          lock_path.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

download_manager::RateLimits stored_rate_limits(const settings_manager::SettingsManager& settings)
{
    const auto rate = [&settings](const char* key) {
        // The value is kept in a local because get_if() returns a pointer into it. A setting that
        // holds no integer falls back to index 0.
        const auto value = settings.get(key);
        const auto* index = value.get_if<std::int64_t>();
        return download_manager::rate_of_index(index ? *index : 0);
    };
    return {rate("download_rate_index"), rate("upload_rate_index")};
}

// Members are initialised in the order of their declaration, so the lock is held before the
// settings exist. If it cannot be taken, the constructor throws with no setting read and no server
// chosen.
LauncherServices::LauncherServices(LauncherServicesOptions options)
    : m_options(std::move(options)), m_root_lock(take_root_lock()),
      m_settings(std::make_unique<settings_manager::SettingsManager>())
{
    m_settings->load();
    // m_urls never owns the map. One that already exists is shared and must outlive this object;
    // only a map made here is kept in m_own_urls.
    m_urls = url_manager::UrlManager::current();
    if (!m_urls) {
        m_own_urls = std::make_unique<url_manager::UrlManager>(config::build_settings());
        m_urls = m_own_urls.get();
    }
    m_store = std::make_unique<url_manager::SettingsStoreAccess>(*m_settings);
    // Has to follow load(), since server_key() reads the stored settings. Without a stored key the
    // lookup receives no value.
    m_urls->init_server(m_urls->get_server_by_key(server_key()), *m_store);

    download_manager::DownloadManagerOptions download_options;
    // Without a choice for this run the default of DownloadManagerOptions stays in place. The
    // lambda copies the flag because it is used after this block has ended.
    if (m_options.use_new_download_system) {
        const bool use_new = *m_options.use_new_download_system;
        download_options.use_new_download_system = [use_new] { return use_new; };
    }
    // The download manager is given a reference to this object, so it is created first; the order
    // of the members also destroys it after the manager.
    m_torrents = std::make_unique<torrent_manager::TorrentManager>();
    m_downloads = std::make_unique<download_manager::DownloadManager>(*m_torrents, download_options);
    download_manager::RateLimits limits = stored_rate_limits(*m_settings);
    // What counts is whether an option is present, not its value: a stored limit of 500 with an
    // option of 0 gives 0, no limit. Each direction is decided on its own.
    limits.download_kbps = m_options.download_limit_kbps.value_or(limits.download_kbps);
    limits.upload_kbps = m_options.upload_limit_kbps.value_or(limits.upload_kbps);
    m_downloads->set_rate_limits(limits);
    const auto& path = config::PATH();
    m_updater = std::make_unique<game_updater::GameUpdater>(path.EXE_PATH, path.ROOT_DIR);
}

LauncherServices::~LauncherServices()
{
    // A front that ended without stopping leaves nothing behind: no workflow, transfer or worker.
    if (m_main_thread) {
        // The flag is cleared before the wake-up, so a sleeping thread finds it false when it
        // looks. The wait has no time limit, and only after it are the transfers stopped, when the
        // workflow can no longer start new ones.
        m_main_thread->running = false;
        m_main_thread->wake();
        m_main_thread->wait();
    }
    stop_threads_and_processes();
}

MainThread& LauncherServices::main_thread()
{
    if (!m_main_thread) {
        // The types are registered before the thread exists, since Qt must know them to carry them
        // in queued signals. The thread uses the manager and the updater owned here, and as the
        // last member it is destroyed before them.
        register_meta_types();
        m_main_thread = std::make_unique<MainThread>(
            MainThreadServices{*m_downloads, *m_updater, m_options.start_new_launcher}, m_options.timings);
    }
    return *m_main_thread;
}

std::optional<std::string> LauncherServices::server_key() const
{
    const auto stored = m_settings->get("server_key");
    if (const auto* key = stored.get_if<std::string>())
        return *key;
    return std::nullopt;
}

bool LauncherServices::stop_main_thread(std::chrono::milliseconds timeout)
{
    // A thread that was never created or has already ended counts as stopped, so the call may be
    // repeated. After a false result the flag stays cleared and the thread may still be finishing.
    if (!m_main_thread || !m_main_thread->isRunning())
        return true;
    m_main_thread->running = false;
    m_main_thread->wake();
    return m_main_thread->wait(static_cast<unsigned long>(timeout.count()));
}

void LauncherServices::stop_threads_and_processes()
{
    // The checks allow a front to call this itself and the destructor to call it again: the second
    // call finds nothing running.
    if (m_downloads->is_running())
        (void)m_downloads->stop();
    if (m_updater->is_running())
        m_updater->force_stop();
}

} // namespace tw::threads
