// The libtorrent session behind TorrentManager: adding the torrents, the polling loop, pause and stop.
// Longer than our other files: one class and its session; the error and full-disk rules at the top
// serve only its polling loop.
#include "core/downloads/torrent_manager.h"

#include "base/errors.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/downloads/downloads_log.h"
#include "core/downloads/rate_meter.h"
#include "core/downloads/torrent_session_settings.h"
#include "platform/system_errors.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tw::torrent_manager {

namespace {

// A torrent that libtorrent stopped with an error ends the download as a failure: an operating-system
// failure (disk full, access refused, a read-only folder) as an OS error with the file's name, so the
// workflow turns it into the file access state; anything else as a plain failure. Always logged.
[[noreturn]] void fail_torrent(const lt::torrent_handle& handle, const lt::torrent_status& status,
                               const std::filesystem::path& save_path)
{
    const lt::error_code& error = status.errc;
    std::string file;
    if (status.error_file >= lt::file_index_t{0}) {
        if (const auto info = handle.torrent_file())
            file = (save_path / info->files().file_path(status.error_file)).string();
    }
    if (file.empty())
        file = (save_path / status.name).string(); // the archive: one file per torrent
    bool os_failure = error.category() == boost::system::generic_category() ||
                      error.category() == boost::system::system_category();
    int error_number = os_failure ? platform::errno_from_system_error(error.value()) : 0;
    // A full disk rarely comes back as ENOSPC: through memory maps it is a fault on the mapped page
    // ("Bad address"), through pwrite a write cut short ("file too short"). The free space tells.
    std::error_code space_error;
    const auto space = std::filesystem::space(save_path, space_error);
    const std::int64_t missing = status.total_wanted - status.total_wanted_done;
    const bool short_write = error == lt::errors::make_error_code(lt::errors::file_too_short);
    if ((os_failure || short_write) && !space_error && missing > 0 &&
        space.available < static_cast<std::uintmax_t>(missing)) {
        error_number = ENOSPC;
        os_failure = true;
    }
    const std::string text = fmt::format("Torrent failed: {}: {}{}{}", status.name,
                                         error_number == ENOSPC ? std::strerror(ENOSPC) : error.message(),
                                         platform::is_disk_full(error_number) ? " (the disk is full)" : "",
                                         file.empty() ? "" : ", file: " + file);
    download_manager::detail::torrent_log()->error("{}", text);
    if (os_failure)
        throw OsError(error_number, text, file);
    throw std::runtime_error(text);
}

using download_manager::detail::torrent_log;
using Clock = std::chrono::steady_clock;

// A memory-mapped write that meets a full disk does not always come back as a torrent error: the
// transfer can stop below 100 % with nothing reported. A download that has not moved for this long while
// its folder lacks room for what is still missing has met a full disk.
constexpr auto FULL_DISK_STALL = std::chrono::seconds(15);

bool lacks_room(const std::filesystem::path& save_path, std::int64_t missing)
{
    std::error_code error;
    const auto space = std::filesystem::space(save_path, error);
    return !error && missing > 0 && space.available < static_cast<std::uintmax_t>(missing);
}

// Names the archive of the first torrent still incomplete, as a torrent error names its file.
[[noreturn]] void fail_full_disk(const std::filesystem::path& save_path, const std::string& archive,
                                 std::int64_t missing)
{
    const std::string file = (save_path / archive).string();
    const std::string text =
        fmt::format("Torrent download stalled: {} (the disk is full), {} bytes missing, file: {}",
                    std::strerror(ENOSPC), missing, file);
    torrent_log()->error("{}", text);
    throw OsError(ENOSPC, text, file);
}

constexpr auto ROUND_INTERVAL = std::chrono::seconds(1);
// Torrents up to this size do not wait for their turn in the queue.
constexpr std::int64_t SMALL_TORRENT_BYTES = 1024 * 1024;
constexpr int PAUSE_ROUNDS = 20;
constexpr int COMPLETE_NONE = -1;

std::atomic<TorrentManager*> g_instance{nullptr};

std::runtime_error not_initialized()
{
    return std::runtime_error("Invalid state, session is not initialized: None");
}

const char* render_callback(const auto& callback)
{
    return callback ? "<function>" : "None";
}

} // namespace

struct TorrentManager::Impl
{
    TorrentManagerOptions options;

    // Created once, never replaced: the loop and the GUI thread use it without the lock.
    std::unique_ptr<lt::session> session;
    std::atomic<bool> has_session{false};

    mutable std::mutex mutex; // torrent_list, finish_torrents, handles, totals
    std::vector<std::filesystem::path> torrent_list;
    std::set<lt::torrent_handle> finish_torrents;
    std::vector<lt::torrent_handle> handles;
    std::int64_t total_size_bytes = 0;
    std::int64_t total_size_MB = 0;

    std::atomic<int> complete_status{COMPLETE_NONE};
    std::atomic<std::int64_t> download_rate_limit{0};
    std::atomic<std::int64_t> upload_rate_limit{0};

    lt::settings_pack settings_pack() const
    {
        return detail::make_settings_pack(options.extra_settings_json, download_rate_limit,
                                          upload_rate_limit);
    }
    std::atomic<bool> running_flag{false};

    // libtorrent calls a torrent finished once every piece has passed its hash check, which may be
    // before the last blocks have left its write buffers. The worker reads the archive from disk, so a
    // finished torrent is handed over only when a flush of its cache has been confirmed.
    static constexpr auto FLUSH_RETRY = std::chrono::seconds(5);
    std::map<lt::torrent_handle, Clock::time_point> flushing; // under `mutex`

    // Asks for the write-out of a finished torrent not handed over yet; a request left unanswered is
    // asked again.
    void request_flush(const lt::torrent_handle& handle, const lt::torrent_status& status)
    {
        if (!status.is_finished)
            return;
        {
            std::lock_guard lock(mutex);
            if (finish_torrents.count(handle))
                return;
            const auto now = Clock::now();
            const auto [it, inserted] = flushing.try_emplace(handle, now);
            if (!inserted && now - it->second < FLUSH_RETRY)
                return;
            it->second = now;
        }
        handle.flush_cache();
    }

    // Hands over a torrent whose write-out has been confirmed and which was not handed over yet.
    // Returns whether it did.
    bool hand_over(const lt::torrent_handle& handle, const ApplyCallback& callback_apply)
    {
        {
            std::lock_guard lock(mutex);
            if (flushing.erase(handle) == 0 || !finish_torrents.insert(handle).second)
                return false;
        }
        const std::string name = handle.status(lt::torrent_handle::query_name).name;
        torrent_log()->info("torrent is_finished: {}", name);
        if (callback_apply)
            callback_apply(name);
        return true;
    }

    std::size_t finished_count() const
    {
        std::lock_guard lock(mutex);
        return finish_torrents.size();
    }

    void add_torrents()
    {
        std::vector<std::filesystem::path> paths;
        {
            std::lock_guard lock(mutex);
            paths = torrent_list;
        }
        std::vector<lt::torrent_handle> added;
        std::int64_t total = 0;
        for (const auto& path : paths) {
            // A file that is no torrent ends the download as a failure.
            auto info = std::make_shared<lt::torrent_info>(path.string());
            lt::add_torrent_params params;
            params.ti = info;
            params.save_path = options.zip_dir.string();
            // A small archive (a patch, the game folder's) arrives in less time than a turn in the
            // queue takes to begin (an announce, a connection), so it starts at once beside the queue.
            if (info->total_size() <= SMALL_TORRENT_BYTES)
                params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
            lt::error_code error;
            lt::torrent_handle handle = session->add_torrent(std::move(params), error);
            if (handle.is_valid()) {
                added.push_back(handle);
                total += info->total_size();
            } else {
                torrent_log()->error("Invalid handler: {}, torrent_path: {}",
                                     error ? error.message() : "None", path.string());
            }
        }
        std::lock_guard lock(mutex);
        handles = std::move(added);
        total_size_bytes = total;
        total_size_MB = total >> 20;
    }

    // Waits for the next round. Archives that finish meanwhile are handed over at once; when the last
    // one finishes, the wait ends early so that the download completes without idling.
    void wait_for_next_round(Clock::time_point deadline, const std::vector<lt::torrent_handle>& current,
                             const ApplyCallback& callback_apply)
    {
        std::vector<lt::alert*> alerts;
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            if (!session->wait_for_alert(std::chrono::duration_cast<lt::time_duration>(deadline - now)))
                return;
            session->pop_alerts(&alerts);
            bool finished_one = false;
            for (lt::alert* alert : alerts) {
                if (auto* finished = lt::alert_cast<lt::torrent_finished_alert>(alert)) {
                    const lt::torrent_handle handle = finished->handle;
                    if (std::find(current.begin(), current.end(), handle) != current.end())
                        request_flush(handle, handle.status());
                } else if (lt::alert_cast<lt::file_error_alert>(alert) ||
                           lt::alert_cast<lt::torrent_error_alert>(alert)) {
                    return; // the round looks at the torrent's error at once
                } else if (auto* flushed = lt::alert_cast<lt::cache_flushed_alert>(alert)) {
                    const lt::torrent_handle handle = flushed->handle;
                    if (std::find(current.begin(), current.end(), handle) != current.end())
                        finished_one |= hand_over(handle, callback_apply);
                }
            }
            if (finished_one && finished_count() == current.size())
                return;
        }
    }
};

TorrentManager::TorrentManager()
    : TorrentManager(
          TorrentManagerOptions{.torrents_dir = config::PATH().TORRENTS_DIR,
                                .zip_dir = config::PATH().ZIP_DIR,
                                .extra_settings_json = config::build_settings().torrent_settings_json})
{}

TorrentManager::TorrentManager(TorrentManagerOptions options) : m_impl(std::make_unique<Impl>())
{
    TorrentManager* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, this)) {
        std::fputs("TorrentManager constructed twice\n", stderr);
        std::abort();
    }
    m_impl->options = std::move(options);
}

TorrentManager::~TorrentManager()
{
    g_instance.store(nullptr);
}

TorrentManager* TorrentManager::instance()
{
    return g_instance.load();
}

void TorrentManager::init_torrent_list(const std::vector<std::string>& torrent_list)
{
    torrent_log()->info("init_torrent_list: {}", download_manager::detail::render(torrent_list));
    std::error_code error;
    if (!std::filesystem::is_directory(m_impl->options.torrents_dir, error)) {
        torrent_log()->warn("Invalid TORRENTS_DIR: {}", m_impl->options.torrents_dir.string());
        return;
    }
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> texts;
    for (const auto& entry : torrent_list) {
        paths.push_back(m_impl->options.torrents_dir / std::filesystem::path(entry).filename());
        texts.push_back(paths.back().string());
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->torrent_list = paths;
    }
    torrent_log()->info("Init torrent_list ({}): {}", paths.size(), download_manager::detail::render(texts));
}

std::optional<bool> TorrentManager::init_session()
{
    torrent_log()->info("init_session");
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->torrent_list.empty()) {
            torrent_log()->error("Invalid torrent_list: []");
            return std::nullopt;
        }
    }
    if (!m_impl->session) {
        // Created with the settings already in force, so that a test or demo session never listens
        // beyond loopback or starts peer discovery, not even for a moment.
        lt::session_params params(m_impl->settings_pack());
        // pread/pwrite instead of the default memory maps: mapped archives count as the launcher's own
        // memory (the whole update's size in the task manager), and libtorrent 2.0's mmap storage has
        // known heap corruptions of its own.
        params.disk_io_constructor = lt::posix_disk_io_constructor;
        m_impl->session = std::make_unique<lt::session>(std::move(params));
        m_impl->has_session = true;
    }
    set_settings();
    return true;
}

void TorrentManager::set_settings()
{
    torrent_log()->info("set_settings");
    if (!m_impl->has_session)
        throw not_initialized();
    const lt::settings_pack pack = m_impl->settings_pack();
    m_impl->session->apply_settings(pack);
    torrent_log()->info("settings applied: {}",
                        detail::describe_settings(pack, m_impl->options.extra_settings_json));
}

void TorrentManager::download_packs(const ProgressCallback& callback_progress,
                                    const ApplyCallback& callback_apply)
{
    torrent_log()->info("download_packs: {}, {}", render_callback(callback_progress),
                        render_callback(callback_apply));
    // A resumed download keeps its figures on the bar; only a fresh one starts from the zero record.
    const bool resuming = m_impl->has_session && !m_impl->session->get_torrents().empty();
    if (callback_progress && !resuming)
        callback_progress(download_manager::resume_progress());

    m_impl->running_flag = true;
    struct ClearRunning
    {
        std::atomic<bool>& flag;
        ~ClearRunning() { flag = false; }
    } clear_running{m_impl->running_flag};

    if (!m_impl->has_session)
        throw not_initialized();
    lt::session& session = *m_impl->session;

    if (session.get_torrents().empty()) {
        m_impl->add_torrents();
    } else {
        // A paused download: the torrents and the totals of its first pass stay.
        std::lock_guard lock(m_impl->mutex);
        m_impl->handles = session.get_torrents();
    }

    std::vector<lt::torrent_handle> handles;
    std::int64_t total_size_bytes = 0;
    std::int64_t total_size_MB = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        handles = m_impl->handles;
        total_size_bytes = m_impl->total_size_bytes;
        total_size_MB = m_impl->total_size_MB;
    }
    if (handles.empty())
        throw std::runtime_error(fmt::format("Invalid len_handlers: {}", handles.size()));
    torrent_log()->info("len_handlers: {}", handles.size());

    m_impl->complete_status = 0;

    if (session.is_paused()) {
        session.resume();
        // A paused torrent told its trackers it stopped; without asking again it would wait out the
        // tracker's minimum interval before it learns of any peer.
        for (const auto& handle : handles)
            handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    }
    std::int64_t last_done = -1;
    auto moved_at = Clock::now();
    // libtorrent's own rate is a running average that lags a changing rate by seconds; the bytes that
    // arrived over the measured time say what the transfer does now. A resumption measures afresh.
    download_manager::RateMeter meter;
    while (!session.is_paused()) {
        const auto round_start = Clock::now();
        std::int64_t received = 0;
        std::int64_t done = 0;
        std::int64_t missing = 0;
        std::string incomplete;
        for (const auto& handle : handles) {
            const lt::torrent_status status = handle.status();
            if (status.errc)
                fail_torrent(handle, status, m_impl->options.zip_dir);
            m_impl->request_flush(handle, status);
            received += status.total_payload_download;
            done += status.total_wanted_done;
            missing += status.total_wanted - status.total_wanted_done;
            if (incomplete.empty() && status.total_wanted_done < status.total_wanted)
                incomplete = status.name;
        }
        if (done != last_done) {
            last_done = done;
            moved_at = round_start;
        } else if (round_start - moved_at >= FULL_DISK_STALL &&
                   lacks_room(m_impl->options.zip_dir, missing)) {
            fail_full_disk(m_impl->options.zip_dir, incomplete, missing);
        }
        const double rate = meter.add(round_start, received);
        const bool complete = m_impl->finished_count() == handles.size();
        m_impl->complete_status = complete ? 1 : 0;
        const std::int64_t percent = download_manager::torrent_percent(done, total_size_bytes, complete);
        if (callback_progress) {
            callback_progress(
                DownloadProgress{percent, download_manager::to_mebibytes(done), total_size_MB,
                                 download_manager::bytes_to_megabits(rate),
                                 download_manager::format_time_left(total_size_bytes, done, rate)});
        }
        if (complete) {
            torrent_log()->info("download_packs completed. len_finished: {}, len_handlers: {}",
                                m_impl->finished_count(), handles.size());
            _remove_torrents();
            return;
        }
        m_impl->wait_for_next_round(round_start + ROUND_INTERVAL, handles, callback_apply);
    }
}

void TorrentManager::set_rate_limits(std::int64_t download_bytes_per_second,
                                     std::int64_t upload_bytes_per_second)
{
    m_impl->download_rate_limit = std::max<std::int64_t>(download_bytes_per_second, 0);
    m_impl->upload_rate_limit = std::max<std::int64_t>(upload_bytes_per_second, 0);
    torrent_log()->info("set_rate_limits: download {} B/s, upload {} B/s", m_impl->download_rate_limit.load(),
                        m_impl->upload_rate_limit.load());
    if (m_impl->has_session)
        m_impl->session->apply_settings(
            detail::make_rate_limits_pack(m_impl->download_rate_limit, m_impl->upload_rate_limit));
}

std::pair<std::int64_t, std::int64_t> TorrentManager::session_rate_limits() const
{
    if (!m_impl->has_session)
        return {0, 0};
    const lt::settings_pack settings = m_impl->session->get_settings();
    return {settings.get_int(lt::settings_pack::download_rate_limit),
            settings.get_int(lt::settings_pack::upload_rate_limit)};
}

std::optional<bool> TorrentManager::pause_session()
{
    torrent_log()->info("pause_session");
    if (!m_impl->has_session) {
        torrent_log()->warn("Invalid state, session is not initialized: None");
        return std::nullopt;
    }
    // The transfer loop notices the pause within its round; asked often, a close is not held up by a
    // whole second of sleep.
    constexpr auto PAUSE_POLL = std::chrono::milliseconds(100);
    constexpr int POLLS = PAUSE_ROUNDS * 10;
    for (int poll = 0; poll < POLLS; ++poll) {
        if (!m_impl->running_flag)
            break;
        m_impl->session->pause();
        std::this_thread::sleep_for(PAUSE_POLL);
    }
    return true;
}

std::optional<bool> TorrentManager::stop()
{
    torrent_log()->info("stop");
    if (pause_session()) {
        _remove_torrents();
        torrent_log()->info("TorrentManager stoped");
        return true;
    }
    torrent_log()->error("Failed stop TorrentManager");
    return std::nullopt;
}

void TorrentManager::_remove_torrents()
{
    torrent_log()->info("remove_torrents");
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->torrent_list.clear();
        m_impl->finish_torrents.clear();
        m_impl->flushing.clear();
        m_impl->handles.clear();
    }
    if (!m_impl->has_session)
        return;
    for (const auto& handle : m_impl->session->get_torrents())
        m_impl->session->remove_torrent(handle); // the downloaded files stay on disk
}

bool TorrentManager::is_running() const
{
    return m_impl->running_flag;
}

std::optional<bool> TorrentManager::complete_status() const
{
    const int value = m_impl->complete_status;
    if (value == COMPLETE_NONE)
        return std::nullopt;
    return value == 1;
}

std::int64_t TorrentManager::total_size_MB() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->total_size_MB;
}

std::int64_t TorrentManager::total_size_bytes() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->total_size_bytes;
}

std::vector<std::filesystem::path> TorrentManager::torrent_list() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->torrent_list;
}

std::map<std::string, std::int64_t> TorrentManager::archive_sizes() const
{
    std::map<std::string, std::int64_t> sizes;
    for (const auto& path : torrent_list()) {
        lt::error_code error;
        const lt::torrent_info info(path.string(), error);
        if (error)
            torrent_log()->warn("archive_sizes: {}: {}", path.string(), error.message());
        else
            sizes[info.name()] = info.total_size();
    }
    return sizes;
}

std::size_t TorrentManager::session_torrent_count() const
{
    return m_impl->has_session ? m_impl->session->get_torrents().size() : 0;
}

} // namespace tw::torrent_manager
