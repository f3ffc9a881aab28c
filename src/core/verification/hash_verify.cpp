// The hash verification: each pack's MD5 against the server's list, and the download list it leads to.
#include "base/errors.h"
#include "core/common/digests.h"
#include "core/common/failed_patches.h"
#include "core/common/json_text.h"
#include "core/common/pack_digests.h"
#include "core/verification/gamedir.h"
#include "core/verification/patch_chain.h"
#include "core/verification/user_pack_info.h"
#include "core/verification/verification_log.h"
#include "core/verification/verification_steps.h"
#include "core/web/server_names.h"
#include "platform/file_identity.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tw::main_utils {
namespace {

namespace fs = std::filesystem;
using common::RecordValue;
using detail::render;

auto log()
{
    return detail::verification_log();
}

std::string pack_md5_of(const nlohmann::json& pack_info)
{
    const auto found = pack_info.find("pack_md5");
    return found != pack_info.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "version" is an integer or a text of digits; anything else counts as empty.
RecordValue version_of(const nlohmann::json& pack_info)
{
    const auto found = pack_info.find("version");
    if (found == pack_info.end())
        return {};
    if (found->is_number_integer())
        return RecordValue(found->get<std::int64_t>());
    if (found->is_string())
        return RecordValue(found->get<std::string>());
    return {};
}

// Hashes the packs that exist on as many threads as the machine has cores, largest first so that the
// last one to finish is a small one; a pack whose remembered digest still holds is not read. Results are
// taken in any order the caller likes: `take(i)` waits for pack i's digest. Memory stays one read buffer
// per thread.
class ParallelDigests
{
public:
    ParallelDigests(const std::vector<fs::path>& paths, const std::vector<bool>& exists,
                    const std::vector<std::optional<std::string>>& remembered, std::function<bool()> stop)
        : m_results(paths.size()), m_made(paths.size()), m_stop(std::move(stop))
    {
        std::vector<std::pair<std::uintmax_t, std::size_t>> by_size;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!exists[i])
                continue;
            if (remembered[i]) {
                m_results[i] = remembered[i];
                continue;
            }
            std::error_code ec;
            const auto size = fs::file_size(paths[i], ec);
            by_size.emplace_back(ec ? 0 : size, i);
        }
        std::stable_sort(by_size.begin(), by_size.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& item : by_size)
            m_order.push_back(item.second);
        const std::size_t threads =
            std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), m_order.size());
        for (std::size_t t = 0; t < threads; ++t)
            m_threads.emplace_back([this, &paths] { work(paths); });
    }

    ~ParallelDigests()
    {
        m_cancel = true;
        for (auto& thread : m_threads)
            thread.join();
    }

    ParallelDigests(const ParallelDigests&) = delete;
    ParallelDigests& operator=(const ParallelDigests&) = delete;

    // Pack i's digest; tw::StopRequested once a stop was asked.
    std::optional<std::string> take(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_results[index].has_value() || m_stopped; });
        if (m_stopped)
            throw StopRequested();
        return *m_results[index];
    }

    // Pack i's digest as this pass made it, with the file's identity around the read; no value when it
    // was remembered, not made, or the file changed while it was read. Only after every take().
    std::optional<common::PackDigest> made(std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_made[index];
    }

private:
    bool stop_requested() const { return m_cancel || (m_stop && m_stop()); }

    void work(const std::vector<fs::path>& paths)
    {
        for (std::size_t k = m_next++; k < m_order.size() && !m_cancel; k = m_next++) {
            const std::size_t index = m_order[k];
            const auto taken = common::wall_clock_ns();
            const auto before = platform::file_identity(paths[index]);
            auto digest = common::checksum_md5(paths[index], [this] { return stop_requested(); });
            // A digest cut short is no digest: the pack is neither current nor damaged.
            const bool stopped = m_stop && m_stop();
            const bool unchanged = before && digest && platform::file_identity(paths[index]) == before;
            {
                std::lock_guard lock(m_mutex);
                if (stopped)
                    m_stopped = true;
                else {
                    if (unchanged)
                        m_made[index] = common::PackDigest{*digest, *before, taken};
                    m_results[index] = std::move(digest);
                }
            }
            m_ready.notify_all();
            if (stopped)
                return;
        }
    }

    std::vector<std::size_t> m_order;
    std::vector<std::optional<std::optional<std::string>>> m_results; // under m_mutex
    std::vector<std::optional<common::PackDigest>> m_made;            // under m_mutex
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_cancel{false};
    std::function<bool()> m_stop;
    std::mutex m_mutex;
    bool m_stopped = false; // under m_mutex
    std::condition_variable m_ready;
    std::vector<std::thread> m_threads;
};

} // namespace

bool hash_verify(const VerifyEnv& env, const ProgressCallback& callback_progress,
                 const std::set<std::string>& checked_packs, bool read_every_byte)
{
    log()->info("hash_verify");
    const auto packs_info = env.server.get_packs_info();
    if (!packs_info.is_object() || packs_info.empty())
        throw std::runtime_error(fmt::format("Invalid packs_info: {}", common::json_excerpt(packs_info)));
    // The names become paths and URLs below.
    web_utils::check_pack_list_names(packs_info);

    std::set<std::string> relevant_packs;
    for (const auto& [pack, info] : packs_info.items())
        relevant_packs.insert(pack);
    log()->info("relevant_packs ({}): {}", relevant_packs.size(), render(relevant_packs));
    std::vector<std::string> packs_for_check;
    for (const auto& pack : relevant_packs)
        if (!checked_packs.contains(pack))
            packs_for_check.push_back(pack);
    if (packs_for_check.empty())
        throw std::runtime_error(fmt::format("Invalid packs_for_check: {}", render(packs_for_check)));

    const auto count = packs_for_check.size();
    std::vector<fs::path> pack_paths;
    std::vector<bool> pack_exists;
    for (const auto& pack : packs_for_check) {
        pack_paths.push_back(env.paths.PACKS_DIR / (pack + ".tw"));
        std::error_code ec;
        pack_exists.push_back(fs::exists(pack_paths.back(), ec));
    }
    // A digest remembered by the update worker or an earlier verification stands in for reading a pack
    // that is still the file it was made from; the forced verification reads every byte.
    const auto digests_path = env.paths.PACKS_DIR / common::PACK_DIGESTS_FILENAME;
    auto remembered_digests = common::read_pack_digests(digests_path);
    std::vector<std::optional<std::string>> remembered(count);
    if (!read_every_byte)
        for (std::size_t i = 0; i < count; ++i)
            if (pack_exists[i])
                remembered[i] = common::recorded_md5(remembered_digests, packs_for_check[i], pack_paths[i]);
    // Every core hashes; the results are taken in the list's order, so the download list, the version,
    // the log lines and the progress reports are those of one pack after the other.
    ParallelDigests digests(pack_paths, pack_exists, remembered, env.stop);
    // A patch that failed for a reason of its own would fail the same way again: its pack is taken whole.
    const auto failed_path = env.paths.PACKS_DIR / common::FAILED_PATCHES_FILENAME;
    auto failed_patches = common::read_failed_patches(failed_path);
    bool failed_changed = false;
    std::vector<std::string> download_list;
    RecordValue version;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& pack = packs_for_check[i];
        // Reported before the pack is examined; computed, not summed, so the last report is exactly 100.
        if (callback_progress)
            callback_progress(100.0 * static_cast<double>(i + 1) / static_cast<double>(count));
        const auto& pack_path = pack_paths[i];
        if (!pack_exists[i]) {
            download_list.push_back("packs/" + pack);
            continue;
        }
        const auto user_pack_md5 = digests.take(i);
        const auto& pack_info = packs_info.at(pack);
        if (!pack_info.is_object())
            throw std::runtime_error(fmt::format("Invalid pack_md5: {}", pack));
        const auto pack_md5 = pack_md5_of(pack_info);
        if (pack_md5.empty())
            throw std::runtime_error(fmt::format("Invalid pack_md5: {}", pack));
        const auto pack_version = version_of(pack_info);
        if (is_empty_version(pack_version))
            throw std::runtime_error(fmt::format("Invalid version: {}", pack));
        version = pack_version;
        const bool is_equal = user_pack_md5 && *user_pack_md5 == pack_md5;
        log()->info("check user_pack_md5: {}, {} - {}(user) - {}(target)", render(is_equal),
                    pack_path.string(), render(user_pack_md5), pack_md5);
        const auto failed = failed_patches.find(pack);
        if (is_equal) {
            if (failed != failed_patches.end()) {
                failed_patches.erase(failed);
                failed_changed = true;
            }
            continue;
        }
        const auto chain = _get_from_to_list(user_pack_md5, pack_info);
        const bool failed_before = chain && failed != failed_patches.end() &&
                                   std::any_of(chain->begin(), chain->end(), [&](const std::string& label) {
                                       return fmt::format("{}_{}.patch", pack, label) == failed->second;
                                   });
        if (failed_before)
            log()->warn("Patch failed before, the whole pack instead: {}", failed->second);
        if (!chain || failed_before) {
            download_list.push_back("packs/" + pack);
            continue;
        }
        for (const auto& label : *chain)
            download_list.push_back(fmt::format("patches/{0}/{1}_{0}.patch", label, pack));
    }

    // What this pass read is remembered for the next one (before a patch update, after it).
    bool any_made = false;
    for (std::size_t i = 0; i < count; ++i)
        if (auto made = digests.made(i)) {
            remembered_digests[packs_for_check[i]] = std::move(*made);
            any_made = true;
        }
    if (any_made)
        common::write_pack_digests(digests_path, remembered_digests);
    if (failed_changed)
        common::write_failed_patches(failed_path, failed_patches);

    if (!download_list.empty()) {
        env.downloads.init_download_list(download_list);
        return false;
    }
    extract_gamedir(env.paths, env.stop);
    write_user_pack_info(env, version, {}, relevant_packs);
    return true;
}

} // namespace tw::main_utils
