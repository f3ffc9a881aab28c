// The update worker's main loop, its two kinds of item and its end.
#include "core/game_updater/update_worker.h"

#include "base/errors.h"
#include "core/common/background_md5.h"
#include "core/common/digests.h"
#include "core/common/failed_patches.h"
#include "core/common/folders.h"
#include "core/common/pack_digests.h"
#include "core/common/zip.h"
#include "core/game_updater/game_updater_log.h"
#include "core/game_updater/patch_recovery.h"
#include "core/game_updater/worker_channel.h"
#include "core/patch/patch_file.h"
#include "core/patch/patch_names.h"
#include "platform/c_files.h"
#include "platform/file_identity.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tw::game_updater {
namespace {

namespace fs = std::filesystem;
using detail::log;
using detail::render;

constexpr auto QUEUE_TIMEOUT = std::chrono::milliseconds(5000);
constexpr auto ALIVE_INTERVAL = std::chrono::milliseconds(1000);
constexpr int READABLE_CHECKS = 3;

// Python's PermissionError covers both: EPERM is what an immutable file gives even to root.
bool is_permission_error(int error_number)
{
    return error_number == EACCES || error_number == EPERM;
}

bool is_readable_zip(const fs::path& path)
{
    // Opened by the platform layer, so a name in any language reaches the file; libzip owns it then.
    std::FILE* file = platform::open_c_file(path, "rb");
    if (!file)
        return false;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!source)
        std::fclose(file);
    else if (!archive)
        zip_source_free(source);
    if (!archive)
        return false;
    zip_discard(archive);
    return true;
}

// A name from the queue becomes a path under temp/zip: it must stay a single plain name.
bool is_plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// While one item is extracted or patched, tells the launcher every second how many bytes this process
// has moved since the item began, so a busy worker can be told from a hung one.
class SignOfLife
{
public:
    explicit SignOfLife(WorkerHost& host) : m_host(host), m_start(host.io_bytes())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SignOfLife()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    SignOfLife(const SignOfLife&) = delete;
    SignOfLife& operator=(const SignOfLife&) = delete;

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, ALIVE_INTERVAL, [this] { return m_stop; })) {
            const auto now = m_host.io_bytes();
            m_host.send(channel::format_alive(now > m_start ? now - m_start : 0));
        }
    }

    WorkerHost& m_host;
    std::uint64_t m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

class UpdateWorker
{
public:
    UpdateWorker(const UpdateList& list, WorkerHost& host, long parent_pid, const config::Paths& paths)
        : m_packs(list.packs), m_patches(list.patches), m_host(host), m_parent_pid(parent_pid), m_paths(paths)
    {
        const auto count = list.item_count();
        m_progress_part = count ? 100.0 / static_cast<double>(count) : 100.0;
    }

    void run()
    {
        log()->info(
            "update_worker. packs: {}, patches: {}, file_queue: {}, running_flag: {}, complete_flag: {}, "
            "complete_progress: {}, parent_pid: {}, access_error_flag: {}, exc_queue: {}",
            render(m_packs), render(m_patches), "<stdin>", render(true), render(false), 0.0, m_parent_pid,
            render(false), "<stdout>");
        try {
            loop();
        } catch (const StopRequested& stopped) {
            log()->info("update_worker. Stop requested: {}", stopped.what());
        } catch (const OsError& error) {
            log()->critical("update_worker. OSError: {}", error.what());
            if (is_permission_error(error.error_number()) && !error.filename().empty())
                m_host.send(channel::format_exc(error.filename()));
            m_host.send(channel::format_os_error(error.error_number()));
            m_host.send(channel::format_flag(channel::Kind::access_error, true));
        } catch (const std::exception& error) {
            log()->critical("update_worker. Exception: {}", error.what());
        }
        finish();
    }

private:
    void loop()
    {
        for (;;) {
            std::string name;
            if (!next_line(name)) {
                if (stop_requested())
                    throw StopRequested("between items");
                if (report_completion())
                    return;
                if (!m_host.parent_alive())
                    throw std::runtime_error("Parent process is crashed");
                continue;
            }
            if (name == channel::STOP)
                throw StopRequested("between items");
            name = channel::unescape(name);
            log()->info("received file: {}", name);
            if (!is_plain_name(name)) {
                log()->error("Invalid file name: {}", name);
                continue;
            }
            wait_for_archive(m_paths.ZIP_DIR / name);
            const auto parsed = patch::parse_path(name);
            SignOfLife alive(m_host);
            if (parsed.patch)
                apply_patch(parsed.pack, *parsed.patch);
            else
                apply_pack(parsed.pack);
            // The last item applied ends the work at once; the queue's silence is only the fallback.
            if (is_completed() && report_completion())
                return;
        }
    }

    // The next line from the launcher: one taken early by a stop check, or one waited for.
    bool next_line(std::string& line)
    {
        if (m_stop)
            return false;
        if (!m_pending.empty()) {
            line = std::move(m_pending.front());
            m_pending.pop_front();
            return true;
        }
        return m_host.wait_line(line, QUEUE_TIMEOUT) == WorkerHost::Wait::name;
    }

    // Whether the launcher (over the channel) or the system (a polite signal) asked the worker to end.
    // Asked between records and blocks, so it takes the lines that have arrived without waiting and
    // keeps the names among them.
    bool stop_requested()
    {
        if (m_stop)
            return true;
        std::string line;
        while (m_host.wait_line(line, std::chrono::milliseconds(0)) == WorkerHost::Wait::name) {
            if (line == channel::STOP)
                m_stop = true;
            else
                m_pending.push_back(std::move(line));
        }
        m_stop = m_stop || m_host.stop_signalled();
        return m_stop;
    }

    bool is_completed() const
    {
        return m_packs.empty() && std::all_of(m_patches.begin(), m_patches.end(),
                                              [](const auto& p) { return p.second.empty(); });
    }

    // Tells the launcher whether everything is applied; true when it is.
    bool report_completion()
    {
        const bool completed = is_completed();
        m_complete_flag = completed;
        m_host.send(channel::format_flag(channel::Kind::complete, completed));
        if (completed)
            set_progress(100.0f);
        return completed;
    }

    // A downloader names an archive when it has finished it, but the file may still be settling.
    void wait_for_archive(const fs::path& path)
    {
        int counter = READABLE_CHECKS;
        while (!is_readable_zip(path) && counter >= 0) {
            if (stop_requested())
                throw StopRequested("waiting for an archive");
            log()->warn("file does not exist yet ({}): {}", counter, path.string());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            --counter;
        }
    }

    void apply_patch(const std::string& pack, const std::string& patch)
    {
        auto& received = m_downloaded_patches[pack];
        received.push_back(patch);
        std::sort(received.begin(), received.end(), std::greater<>());
        log()->info("apply_patch: {}, {}, {}", pack, patch, render(received));
        const auto expected_it = m_patches.find(pack);
        if (expected_it == m_patches.end())
            throw std::runtime_error(fmt::format("No patch list for pack: {}", pack));
        auto& expected = expected_it->second;
        while (!expected.empty() && !received.empty()) {
            if (expected.back() != received.back())
                break;
            const std::string last_name = expected.back();
            log()->info("last_name: {} | {}", expected.back(), received.back());
            expected.pop_back();
            received.pop_back();
            const auto pack_path = m_paths.PACKS_DIR / (pack + ".tw");
            std::error_code ec;
            if (!fs::exists(pack_path, ec))
                throw OsError(ENOENT, fmt::format("Invalid pack_path: {}", pack_path.string()),
                              pack_path.string());
            const auto stop = [this] { return stop_requested(); };
            std::optional<std::string> patched_md5;
            try {
                patch_pack(pack, last_name, pack_path, patched_md5);
            } catch (const StopRequested&) {
                throw;
            } catch (const common::ZipFormatError&) {
                remember_failed_patch(pack, last_name);
                throw;
            } catch (const patch::PatchDecodeError&) {
                remember_failed_patch(pack, last_name);
                throw;
            } catch (const OsError& error) {
                // No error number: the patch file's own content, not the disk.
                if (error.error_number() == 0)
                    remember_failed_patch(pack, last_name);
                throw;
            }
            add_progress();
            // Hashed as the patch decoded it; after a journal taken up, read back while the patch's pages
            // are still cached. A later patch of the same pack replaces this digest.
            remember_digest(
                pack, [&] { return patched_md5 ? patched_md5 : common::checksum_md5(pack_path, stop); });
            if (stop_requested())
                throw StopRequested("after a patch");
        }
    }

    // Applies the patch `name`, taken alone from its archive, to the pack.
    void patch_pack(const std::string& pack, const std::string& name, const fs::path& pack_path,
                    std::optional<std::string>& patched_md5)
    {
        const auto stop = [this] { return stop_requested(); };
        // Only the patch the plan names leaves the archive.
        common::extract_zip_entry(m_paths.ZIP_DIR / (name + ".zip"), name, m_paths.PATCHES_DIR,
                                  {.stop = stop});
        // The journal keeps a kill or a close from costing more than this patch; one left by an earlier
        // run for this very patch is taken up where it ended, if the pack is still the one it left.
        const patch::PatchOptions options{
            .journal = patch_journal_path(m_paths, pack),
            .stop_requested = stop,
            .patched_md5 = [&patched_md5](const std::string& md5) { patched_md5 = md5; }};
        const auto patch_path = m_paths.PATCHES_DIR / name;
        const auto left = patch::read_patch_journal(options.journal);
        if (left && left->patch_name == name) {
            try {
                patch::resume_patch_inplace(pack_path, patch_path, options);
                return;
            } catch (const patch::PatchJournalMismatch& error) {
                // The pack was planned for this patch as it stands: the journal speaks for another.
                log()->warn("Patch journal not taken up: {}", error.what());
            }
        }
        patch::file_patch_inplace(pack_path, patch_path, options);
    }

    // The next plan takes the pack's whole archive instead of this patch again.
    void remember_failed_patch(const std::string& pack, const std::string& name)
    {
        log()->error("Failed patch, the next update takes the whole pack: {}, {}", pack, name);
        const auto file = m_paths.PACKS_DIR / common::FAILED_PATCHES_FILENAME;
        auto failed = common::read_failed_patches(file);
        failed[pack] = name;
        common::write_failed_patches(file, failed);
    }

    void apply_pack(const std::string& pack)
    {
        log()->info("apply_pack: {}", pack);
        // Only what the update list asks for lands in packs/.
        if (!m_packs.contains(pack))
            throw std::runtime_error(fmt::format("Invalid pack: {}", pack));
        const auto zip_path = m_paths.ZIP_DIR / (pack + ".zip");
        try {
            // A pack's archive holds its pack and nothing else that may land in packs/.
            common::BackgroundMd5 md5;
            common::extract_zip_entry(zip_path, pack + ".tw", m_paths.PACKS_DIR,
                                      {.stop = [this] { return stop_requested(); }, .md5 = &md5});
            remember_digest(pack, [&md5] { return std::optional(md5.finish()); });
            // A whole new pack: a journal or a failure of an earlier patch no longer speaks for it.
            std::error_code ignored;
            fs::remove(patch_journal_path(m_paths, pack), ignored);
            const auto failed_file = m_paths.PACKS_DIR / common::FAILED_PATCHES_FILENAME;
            auto failed = common::read_failed_patches(failed_file);
            if (failed.erase(pack))
                common::write_failed_patches(failed_file, failed);
        } catch (const common::ZipFormatError& error) {
            log()->error("Failed extract pack: {}", error.what());
            m_invalid_zip_list.push_back(zip_path);
        }
        m_packs.erase(pack);
        add_progress();
        if (stop_requested())
            throw StopRequested("after a pack");
    }

    // The pack's digest with the file's identity around it; `md5` gives it (no value: none).
    template <typename Digest> void remember_digest(const std::string& pack, Digest&& md5)
    {
        m_digests.erase(pack);
        const auto pack_path = m_paths.PACKS_DIR / (pack + ".tw");
        const auto taken = common::wall_clock_ns();
        const auto before = platform::file_identity(pack_path);
        const std::optional<std::string> digest = md5();
        if (before && digest && platform::file_identity(pack_path) == before)
            m_digests[pack] = {*digest, *before, taken};
    }

    // Adds this run's digests to the file beside the record. A digest is trusted only once the pack's
    // time lies a clock tick behind the moment its identity was seen, so the last pack waits out that
    // tick (at most TIME_TICK_MARGIN_NS) and is looked at once more.
    void save_digests()
    {
        if (m_digests.empty())
            return;
        std::int64_t latest = 0;
        for (const auto& [pack, digest] : m_digests)
            latest = std::max(latest, digest.identity.mtime_ns);
        const auto wait = latest + common::TIME_TICK_MARGIN_NS - common::wall_clock_ns();
        if (wait > 0 && wait <= common::TIME_TICK_MARGIN_NS)
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        const auto file = m_paths.PACKS_DIR / common::PACK_DIGESTS_FILENAME;
        auto digests = common::read_pack_digests(file);
        for (auto& [pack, digest] : m_digests) {
            const auto taken = common::wall_clock_ns();
            if (platform::file_identity(m_paths.PACKS_DIR / (pack + ".tw")) == digest.identity) {
                digest.taken_ns = taken;
                digests[pack] = digest;
            } else {
                digests.erase(pack);
            }
        }
        common::write_pack_digests(file, digests);
    }

    void add_progress() { set_progress(m_complete_progress + static_cast<float>(m_progress_part)); }

    void set_progress(float value)
    {
        m_complete_progress = value;
        m_host.send(channel::format_progress(value));
    }

    void finish()
    {
        log()->info(
            "update_worker finished. packs: {}, patches: {}, complete_flag: {}, complete_progress: {}",
            render(m_packs), render(m_patches), render(m_complete_flag), m_complete_progress);
        save_digests();
        common::remove_directory(m_paths.PATCHES_DIR);
        if (!m_invalid_zip_list.empty()) {
            log()->info("remove_zip_files ({})", m_invalid_zip_list.size());
            for (const auto& path : m_invalid_zip_list)
                common::remove_file(path);
        }
        m_host.send(channel::format_done());
    }

    std::set<std::string> m_packs;
    std::map<std::string, std::vector<std::string>> m_patches;
    std::map<std::string, std::vector<std::string>> m_downloaded_patches;
    std::vector<fs::path> m_invalid_zip_list;
    common::PackDigests m_digests; // of the packs this run wrote
    std::deque<std::string> m_pending;
    bool m_stop = false;
    WorkerHost& m_host;
    long m_parent_pid;
    const config::Paths& m_paths;
    double m_progress_part = 0;
    float m_complete_progress = 0;
    bool m_complete_flag = false;
};

} // namespace

void update_worker(const UpdateList& list, WorkerHost& host, long parent_pid, const config::Paths& paths)
{
    UpdateWorker(list, host, parent_pid, paths).run();
}

} // namespace tw::game_updater
