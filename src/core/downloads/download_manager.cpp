// The download facade: system choice, list preparation for either system, forwarding, game version.
#include "core/downloads/download_manager.h"

#include "core/common/folders.h"
#include "core/config/config.h"
#include "core/downloads/downloads_log.h"
#include "core/downloads/http_download_system.h"
#include "core/downloads/torrent_manager.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/url_manager.h"
#include "core/web/head_probes.h"
#include "core/web/torrent_files.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace tw::download_manager {

namespace {

using detail::download_log;

// Routes each download call either to the torrent manager or to the HTTP system.
// init_download_list reads the setting once and stores the choice and the list under m_mutex.
// Later calls follow that stored choice, so changing the setting has no effect until the next
// init_download_list. That call must come first, because it gives the chosen system its list, from
// which sizes and disk space are worked out. Rate limits go to both systems whichever is chosen.
// The game version and its change callback share the same mutex but are otherwise independent of
// downloading.
std::atomic<DownloadManager*> g_instance{nullptr};

// Falls back to false, the torrent transfer, when there is no settings manager or the stored value
// is not a bool.
bool read_use_new_download_system()
{
    const auto* settings = settings_manager::SettingsManager::instance();
    if (!settings)
        return false;
    const auto value = settings->get("use_new_download_system");
    const bool* flag = value.get_if<bool>();
    return flag && *flag;
}

// The order of the pair matters: prepare_http unpacks it as CDN first, server second.
std::pair<std::string, std::string> url_manager_mirrors()
{
    const auto* urls = url_manager::UrlManager::current();
    if (!urls)
        throw std::runtime_error("Invalid state, url manager is not initialized");
    return {urls->CDN_URL, urls->SERVER_URL};
}

// Fills only the members left empty, so a caller can replace a single folder or function and keep
// the rest. The functions are stored here, not called: the setting and the mirrors are looked up
// during init_download_list, so the settings and URL managers need not exist at construction.
DownloadManagerOptions with_defaults(DownloadManagerOptions options)
{
    if (options.torrents_dir.empty())
        options.torrents_dir = config::PATH().TORRENTS_DIR;
    if (options.zip_dir.empty())
        options.zip_dir = config::PATH().ZIP_DIR;
    if (options.packs_dir.empty())
        options.packs_dir = config::PATH().PACKS_DIR;
    if (!options.use_new_download_system)
        options.use_new_download_system = read_use_new_download_system;
    if (!options.mirrors)
        options.mirrors = url_manager_mirrors;
    if (!options.get_urls_and_sizes)
        options.get_urls_and_sizes = [](const std::vector<std::string>& uris) {
            return web_utils::get_urls_and_sizes(uris);
        };
    if (!options.download_torrent_files)
        options.download_torrent_files = [](const std::vector<std::string>& files) {
            return web_utils::download_torrent_files(files);
        };
    return options;
}

} // namespace

DownloadManager::DownloadManager(torrent_manager::TorrentManager& torrents, DownloadManagerOptions options)
    : m_torrents(torrents), m_http(std::make_unique<HttpDownloadSystem>()),
      m_options(with_defaults(std::move(options)))
{
    DownloadManager* expected = nullptr;
    // The exchange succeeds only while no instance is registered, so two threads constructing at
    // once cannot both pass.
    if (!g_instance.compare_exchange_strong(expected, this)) {
        std::fputs("DownloadManager constructed twice\n", stderr);
        std::abort();
    }
}

DownloadManager::~DownloadManager()
{
    // The HTTP system is destroyed first, while instance() still returns this object; only then is
    // the pointer cleared.
    m_http.reset();
    g_instance.store(nullptr);
}

DownloadManager* DownloadManager::instance()
{
    return g_instance.load();
}

bool DownloadManager::uses_new_download_system() const
{
    std::lock_guard lock(m_mutex);
    return m_use_new_download_system;
}

void DownloadManager::init_download_list(const std::vector<std::string>& file_list)
{
    // Called before the lock is taken, since this function may be supplied by the caller and
    // should not run under m_mutex.
    const bool use_new = m_options.use_new_download_system();
    {
        std::lock_guard lock(m_mutex);
        // Stored before the preparation below, so if that throws, the new choice and list stay in
        // place.
        m_use_new_download_system = use_new;
        m_file_list = file_list;
    }
    download_log()->info("init_download_list: files_count={}, use_new_download_system={} file_list={}",
                         file_list.size(), detail::render(use_new), detail::render(file_list));
    // Emptied for both systems, so an HTTP run leaves no torrent files from an earlier list
    // behind.
    common::make_clean_dir(m_options.torrents_dir);
    if (use_new)
        prepare_http(file_list);
    else
        prepare_torrents(file_list);
}

void DownloadManager::prepare_torrents(const std::vector<std::string>& file_list)
{
    std::vector<std::string> keep;
    std::vector<std::string> torrents;
    for (const auto& entry : file_list) {
        // Only the last path component names the archive, and dots in it are kept: "packs/base.v1"
        // gives "base.v1.zip" in zip_dir, while its torrent keeps the folder as
        // "packs/base.v1.torrent".
        const auto archive = m_options.zip_dir / (std::filesystem::path(entry).filename().string() + ".zip");
        keep.push_back(std::filesystem::absolute(archive).string());
        torrents.push_back(entry + ".torrent");
    }
    // Archives of the current list survive the cleaning, so data already on the disk remains for
    // the torrent transfer; everything else in the folder goes.
    common::make_clean_dir_keep_files(m_options.zip_dir, keep);
    const std::optional<bool> fetched = m_options.download_torrent_files(torrents);
    // No value and false are both failures, and the torrent manager's list is then not touched.
    if (!fetched || !*fetched)
        throw std::runtime_error("Failed download_torrent_files");
    m_torrents.init_torrent_list(torrents);
}

void DownloadManager::prepare_http(const std::vector<std::string>& file_list)
{
    const auto [cdn_url, server_url] = m_options.mirrors();
    // Passes the same budget object that set_rate_limits changes, so a limit set before or after
    // this point reaches the HTTP system.
    m_http->set_options(HttpDownloadOptions{.zip_dir = m_options.zip_dir,
                                            .cdn_url = cdn_url,
                                            .server_url = server_url,
                                            .connections = m_options.connections,
                                            .ca_file = m_options.ca_file,
                                            .budget = m_http_budget});
    // Unlike the torrent path, nothing is kept here: archives from an earlier run are removed even
    // when they are on the new list.
    common::make_clean_dir(m_options.zip_dir);
    const std::vector<std::string> uris = make_uris(file_list);
    // The old entries are dropped before the new ones are set. The sizes are fetched after that,
    // so a failed fetch leaves no earlier list behind.
    m_http->reset_urls();
    m_http->set_urls_and_sizes(m_options.get_urls_and_sizes(uris));
}

// The lock covers only the stored copy that rate_limits() returns; logging and the calls into the
// two systems happen after it is released.
void DownloadManager::set_rate_limits(RateLimits limits)
{
    {
        std::lock_guard lock(m_mutex);
        m_rate_limits = limits;
    }
    download_log()->info("set_rate_limits: download {} KB/s, upload {} KB/s", limits.download_kbps,
                         limits.upload_kbps);
    m_http_budget->set_rate(kbps_to_bytes(limits.download_kbps));
    m_torrents.set_rate_limits(kbps_to_bytes(limits.download_kbps), kbps_to_bytes(limits.upload_kbps));
}

UpdateSpace DownloadManager::update_space() const
{
    // Read once, so the sizes and the last argument of the measurement describe the same system.
    const bool use_new = uses_new_download_system();
    const auto sizes = use_new ? m_http->archive_sizes() : m_torrents.archive_sizes();
    const UpdateSpace space =
        measure_update_space(get_download_list(), sizes, m_options.zip_dir, m_options.packs_dir, !use_new);
    download_log()->info("update_space: download {} MB, needed {} MB, free {} MB", space.download_mb(),
                         space.disk_mb(), space.free_mb());
    return space;
}

void DownloadManager::remove_archives(const std::vector<std::string>& file_list)
{
    download_log()->info("remove_archives ({})", file_list.size());
    for (const auto& entry : file_list) {
        const auto archive = m_options.zip_dir / (std::filesystem::path(entry).filename().string() + ".zip");
        std::error_code error;
        // The error_code overload does not throw, and a file that is already missing counts as no
        // error, so one failure does not keep the remaining archives from being tried.
        std::filesystem::remove(archive, error);
        if (error)
            download_log()->warn("Failed remove archive: {}: {}", archive.string(), error.message());
    }
}

RateLimits DownloadManager::rate_limits() const
{
    std::lock_guard lock(m_mutex);
    return m_rate_limits;
}

std::vector<std::string> DownloadManager::get_download_list() const
{
    std::lock_guard lock(m_mutex);
    return m_file_list;
}

std::optional<bool> DownloadManager::init_session()
{
    if (!uses_new_download_system())
        return m_torrents.init_session();
    // The HTTP system has no session to open, so this only empties the archive folder. It
    // therefore has to run before download_packs; afterwards it would delete finished archives.
    common::make_clean_dir(m_options.zip_dir);
    return true;
}

void DownloadManager::download_packs(const ProgressCallback& callback_progress,
                                     const ApplyCallback& callback_apply)
{
    // The mutex is held only while the choice is read, not during the blocking download, so
    // another thread can still call pause_session() or stop().
    if (uses_new_download_system())
        m_http->download_packs(callback_progress, callback_apply);
    else
        m_torrents.download_packs(callback_progress, callback_apply);
}

std::optional<bool> DownloadManager::pause_session()
{
    if (uses_new_download_system())
        return m_http->pause_session();
    return m_torrents.pause_session();
}

std::optional<bool> DownloadManager::stop()
{
    const bool use_new = uses_new_download_system();
    // Taken before stopping, so the log shows how many threads were alive at that moment; the
    // torrent transfer logs 0/0.
    const auto [alive, registered] =
        use_new ? m_http->thread_counts() : std::pair<std::size_t, std::size_t>{0, 0};
    download_log()->info("stop {}/{}", alive, registered);
    if (use_new)
        return m_http->stop();
    return m_torrents.stop();
}

bool DownloadManager::is_running() const
{
    return uses_new_download_system() ? m_http->is_running() : m_torrents.is_running();
}

std::optional<bool> DownloadManager::complete_status() const
{
    if (uses_new_download_system())
        return m_http->complete_status();
    return m_torrents.complete_status();
}

std::optional<bool> DownloadManager::is_finished_success() const
{
    // An unknown completion state and an unfinished download both give no value. For torrents
    // completion alone means success; the HTTP system can complete with failed archives and is
    // asked separately.
    const std::optional<bool> complete = complete_status();
    if (!complete || !*complete)
        return std::nullopt;
    if (!uses_new_download_system())
        return true;
    return m_http->is_finished_success();
}

std::int64_t DownloadManager::get_total_size_MB() const
{
    return uses_new_download_system() ? m_http->get_total_size_MB() : m_torrents.total_size_MB();
}

DownloadProgress DownloadManager::get_download_finished_progress() const
{
    // One total fills both fields, so 350 MiB gives (100, 350, 350, "0", "--:--:--") whatever was
    // counted during the transfer.
    const std::int64_t total = get_total_size_MB();
    return DownloadProgress{100, total, total, "0", UNKNOWN_TIME_LEFT};
}

DownloadProgress DownloadManager::get_download_resume_progress() const
{
    return resume_progress();
}

void DownloadManager::set_version_change_callback(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_version_change_callback = std::move(callback);
}

void DownloadManager::set_game_version(const std::string& version, std::optional<std::int64_t> timestamp)
{
    if (version.empty()) {
        download_log()->warn("set_game_version called with empty version");
        return;
    }
    download_log()->info("set_game_version: version={}, timestamp={}", version,
                         timestamp ? std::to_string(*timestamp) : "None");
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        m_game_version = version;
        // Without a timestamp the earlier update text stays. With one, the seconds are shown in
        // the machine's local time zone: 0 reads "1970-01-01 00:00:00" where local time is UTC.
        if (timestamp) {
            m_game_version_updated =
                fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(static_cast<std::time_t>(*timestamp)));
            download_log()->info("game_version_updated set to {}", m_game_version_updated);
        }
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // callback that reads game_version() would otherwise deadlock. By then the new version is
        // already stored.
        callback = m_version_change_callback;
    }
    if (!callback)
        return;
    // A failing callback is logged and does not undo the version change.
    try {
        callback();
    } catch (const std::exception& error) {
        download_log()->error("version callback failed: {}", error.what());
    }
}

std::string DownloadManager::game_version() const
{
    std::lock_guard lock(m_mutex);
    return m_game_version;
}

std::string DownloadManager::game_version_updated() const
{
    std::lock_guard lock(m_mutex);
    return m_game_version_updated;
}

} // namespace tw::download_manager
