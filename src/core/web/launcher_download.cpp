// The launcher's own update download: the published MD5 read once, then up to three downloads of
// the executable, each streamed in 100 KiB chunks with chunk-counted progress into a file of a unique
// name created for it alone, and checked through the handle that wrote it.
#include "core/web/launcher_download.h"

#include "core/common/digests.h"
#include "core/common/folders.h"
#include "core/common/json_text.h"
#include "core/common/launcher_manifest.h"
#include "core/common/signatures.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/http/request.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"
#include "platform/c_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tw::web_utils {
namespace {

const url_manager::UrlManager& urls()
{
    return url_manager::UrlManager::existing();
}

// The declared body size; throws with the launcher's texts when it is missing, unreadable or 0.
std::int64_t launcher_size(const Response& response)
{
    const auto header = response.header("Content-Length");
    const std::string text = header ? strip(*header) : std::string();
    if (text.empty())
        throw std::runtime_error(fmt::format("Invalid content_length: {}", header ? *header : "None"));
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || size < 0)
        throw std::runtime_error(fmt::format("Invalid content_length: {}", text));
    if (size == 0)
        throw std::runtime_error(fmt::format("Invalid launcher_size: {}", size));
    return size;
}

[[noreturn]] void fail_write(const std::filesystem::path& path)
{
    const int error_number = errno;
    throw std::runtime_error(fmt::format("Failed write file: [Errno {}] {}: '{}'", error_number,
                                         std::strerror(error_number), path.string()));
}

// The next chunk of exactly CHUNK_SIZE bytes (shorter only at the end of the body), however the
// bytes happen to arrive: the progress counts chunks, so their size must not depend on the network.
std::string next_chunk(Response& response)
{
    const auto chunk_size = static_cast<std::size_t>(config::CONST::CHUNK_SIZE);
    std::string chunk;
    while (chunk.size() < chunk_size) {
        std::string more = response.read_chunk(chunk_size - chunk.size());
        if (more.empty())
            break;
        chunk += more;
    }
    return chunk;
}

// The file one download writes: a name below TEMP_DIR that no other program has used, created for this
// download alone and kept open until it has been checked. Another program that rewrites a file by a
// known name meanwhile ("temp/update.exe") has nothing to rewrite; the checks read through this handle.
class UpdateFile
{
public:
    UpdateFile() = default;
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;
    ~UpdateFile() { discard(); }

    // A new, empty file (any earlier one of this download removed). Throws like a failed write.
    void create(const std::filesystem::path& folder)
    {
        discard();
        static constexpr char digits[] = "0123456789abcdef";
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = "update-";
            for (int i = 0; i < 16; ++i)
                name += digits[random() % 16];
            m_path = folder / (name + ".exe");
            // Created here or not at all, never an existing file or a planted link.
            m_file = platform::create_new_c_file(m_path);
            if (m_file)
                return;
            if (errno != EEXIST)
                break;
        }
        fail_write(m_path);
    }
    std::FILE* get() const { return m_file; }
    const std::filesystem::path& path() const { return m_path; }
    // Closes the checked file and leaves it for the swap.
    std::filesystem::path keep()
    {
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!closed)
            fail_write(m_path);
        return std::exchange(m_path, {});
    }
    void discard()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
        m_path.clear();
    }

private:
    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
};

// The consumer of the streamed executable: writes it to a new update file and reports the triples.
bool write_launcher(Response& response, const LauncherProgress& callback_progress, UpdateFile& update)
{
    const std::int64_t size = launcher_size(response);
    const int total_mb = static_cast<int>(size >> 20);
    const auto& path = config::PATH();
    common::try_makedirs(path.TEMP_DIR);
    callback_progress(0, 0, 0);

    update.create(path.TEMP_DIR);
    std::FILE* file = update.get();
    std::int64_t downloaded = 0;
    for (std::int64_t number = 1;; ++number) {
        const std::string chunk = next_chunk(response);
        if (chunk.empty())
            break;
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
            fail_write(update.path());
        downloaded += static_cast<std::int64_t>(chunk.size());
        // number × CHUNK_SIZE ÷ size × 100 in whole numbers. The last, shorter chunk lifts the count
        // past the byte ratio; a bar never shows more than all.
        const auto percent = std::min<std::int64_t>(100, number * config::CONST::CHUNK_SIZE * 100 / size);
        callback_progress(static_cast<int>(percent), static_cast<int>(downloaded >> 20), total_mb);
    }
    if (std::fflush(file) != 0)
        fail_write(update.path());
    return true;
}

// With a public key built in, the download must come with a manifest signed by that key
// ("update.exe.manifest" and its 64-byte ".sig" beside it, fetched over verified connections) that
// names this product, the version the server announces, and the size and SHA-256 of what arrived. The
// version must be newer than this build's unless the signed manifest marks a rollback whose bound this
// build does not pass: the update server alone can neither make players run a build the publisher did
// not sign nor bring back an older signed one, nor replay a rollback against releases made after it.
// The reason for a refusal, or none.
std::optional<std::string> check_manifest(const url_manager::UrlManager& map,
                                          const common::OpenFileDigests& file)
{
    const std::string& key = config::build_settings().launcher_public_key;
    if (key.empty())
        return std::nullopt;
    std::string announced;
    std::string manifest_text;
    std::string signature;
    try {
        announced = _get_request(map.LAUNCHER_VERSION_URL, true).stripped_text();
        manifest_text = _get_request(map.LAUNCHER_UPDATE_URL + ".manifest", true).content();
        signature = _get_request(map.LAUNCHER_UPDATE_URL + ".manifest.sig", true).content();
    } catch (const std::exception& error) {
        return fmt::format("Invalid signature: {}", error.what());
    }
    if (!common::verify_signature(key, common::launcher_manifest_signed_bytes(manifest_text), signature))
        return std::string("Invalid signature: it does not hold for the launcher's public key");
    const auto manifest = common::read_launcher_manifest(manifest_text);
    if (!manifest)
        return fmt::format("Invalid manifest: {}", common::excerpt(manifest_text));
    if (manifest->product != config::LAUNCHER_NAME)
        return fmt::format("Invalid manifest: product {}", manifest->product);
    if (manifest->version != announced)
        return fmt::format("Invalid manifest: version {}, announced {}", manifest->version,
                           common::excerpt(announced));
    const auto order = common::compare_launcher_versions(manifest->version, config::LAUNCHER_VERSION);
    const bool replaces = order && (*order > 0 || (*order < 0 && manifest->rollback));
    // A rollback signed for older builds never reaches a build released after it, whatever its version.
    const auto beyond_bound =
        common::compare_launcher_versions(config::LAUNCHER_VERSION, manifest->replaces_at_most);
    const bool within_bound = !manifest->rollback || (beyond_bound && *beyond_bound <= 0);
    if (!replaces || !within_bound)
        return fmt::format(
            "Invalid manifest: version {} does not replace {}{}", manifest->version, config::LAUNCHER_VERSION,
            manifest->rollback ? fmt::format(" (a rollback of versions up to {})", manifest->replaces_at_most)
                               : std::string());
    if (manifest->size != file.size || manifest->sha256 != file.sha256)
        return fmt::format(
            "Invalid manifest: it describes {} bytes with SHA-256 {}, the download is {} bytes "
            "with SHA-256 {}",
            manifest->size, manifest->sha256, file.size, file.sha256);
    return std::nullopt;
}

} // namespace

bool is_download_launcher(
    const std::function<void(int percent, int downloaded_mb, int total_mb)>& callback_progress)
{
    const auto& map = urls();
    detail::log()->info("is_download_launcher: {}", map.LAUNCHER_UPDATE_URL);

    // What lands here is run as the launcher: the checksum and the executable come only from a
    // server whose certificate holds, whatever the user accepted for other requests.
    const auto explain_verified_only = [&map] {
        if (!map.verify_ssl)
            detail::log()->error(
                "The launcher is downloaded over verified connections only, whatever was accepted "
                "for other requests: the server's certificate could not be verified");
    };
    detail::log()->info("get_launcher_checksum");
    std::string target_checksum;
    try {
        target_checksum = _get_request(map.LAUNCHER_CHECKSUM_URL, true).stripped_text();
    } catch (const std::exception& error) {
        // "-1": the secure connection could not be verified (see _get_request).
        if (std::string_view(error.what()).ends_with(": -1"))
            explain_verified_only();
        throw;
    }
    if (target_checksum.empty())
        throw std::runtime_error(fmt::format("Invalid target_checksum: {}", target_checksum));

    RequestOptions options;
    options.stream = true;
    options.always_verify = true;
    for (int attempt = 0; attempt < MAX_NUM_ATTEMPT; ++attempt) {
        std::string failure;
        UpdateFile update;
        auto result = get_request(map.LAUNCHER_UPDATE_URL, options, [&](Response& response) {
            return write_launcher(response, callback_progress, update);
        });
        if (result.is_ssl_failure()) {
            failure = "SSLError";
            explain_verified_only();
        } else if (!result) {
            failure = fmt::format("Invalid result: {}", result.describe());
        } else {
            const auto digests = common::digests_of_open_file(update.get());
            const std::string download_checksum = digests ? digests->md5 : "None";
            if (download_checksum != target_checksum) {
                failure = fmt::format("Invalid checksum. download_checksum={}, target_checksum={}",
                                      download_checksum, common::excerpt(target_checksum));
            } else if (const auto refused = check_manifest(map, *digests)) {
                // The same bytes meet the same manifest on every attempt: another download is waste.
                detail::log()->error("Failed download launcher: {}", *refused);
                return false;
            } else {
                // The swap installs exactly this file.
                config::set_update_path(update.keep());
                return true;
            }
        }
        detail::log()->error("Failed download launcher: {}", failure);
        std::this_thread::sleep_for(std::chrono::seconds(SLEEP_TIME));
    }
    detail::log()->error("Max retries exceeded");
    return false;
}

} // namespace tw::web_utils
