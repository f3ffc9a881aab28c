// The launcher's own update download: the published MD5 read once, then up to three downloads of
// the executable, each streamed to UPDATE_PATH in 100 KiB chunks with chunk-counted progress.
#include "core/web/launcher_download.h"

#include "core/common/digests.h"
#include "core/common/folders.h"
#include "core/common/json_text.h"
#include "core/common/signatures.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/http/request.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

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

// The consumer of the streamed executable: writes it to UPDATE_PATH and reports the triples.
bool write_launcher(Response& response, const LauncherProgress& callback_progress)
{
    const std::int64_t size = launcher_size(response);
    const int total_mb = static_cast<int>(size >> 20);
    const auto& path = config::PATH();
    common::try_makedirs(path.TEMP_DIR);
    callback_progress(0, 0, 0);

    std::ofstream file(path.UPDATE_PATH, std::ios::binary | std::ios::trunc);
    if (!file)
        fail_write(path.UPDATE_PATH);
    std::int64_t downloaded = 0;
    for (std::int64_t number = 1;; ++number) {
        const std::string chunk = next_chunk(response);
        if (chunk.empty())
            break;
        if (!file.write(chunk.data(), static_cast<std::streamsize>(chunk.size())))
            fail_write(path.UPDATE_PATH);
        downloaded += static_cast<std::int64_t>(chunk.size());
        // number × CHUNK_SIZE ÷ size × 100 in whole numbers. The last, shorter chunk lifts the count
        // past the byte ratio; a bar never shows more than all.
        const auto percent = std::min<std::int64_t>(100, number * config::CONST::CHUNK_SIZE * 100 / size);
        callback_progress(static_cast<int>(percent), static_cast<int>(downloaded >> 20), total_mb);
    }
    file.close();
    if (file.fail())
        fail_write(path.UPDATE_PATH);
    return true;
}

// With a public key built in, the download must carry a valid signature ("update.exe.sig", 64 raw
// bytes beside it, fetched over a verified connection): the update server alone cannot make players
// run a launcher the publisher did not sign. The reason for a refusal, or none.
std::optional<std::string> check_signature(const url_manager::UrlManager& map,
                                           const std::filesystem::path& file)
{
    const std::string& key = config::build_settings().launcher_public_key;
    if (key.empty())
        return std::nullopt;
    std::string signature;
    try {
        signature = _get_request(map.LAUNCHER_UPDATE_URL + ".sig", true).content();
    } catch (const std::exception& error) {
        return fmt::format("Invalid signature: {}", error.what());
    }
    if (!common::verify_file_signature(key, file, signature))
        return std::string("Invalid signature: it does not hold for the launcher's public key");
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
    const auto& path = config::PATH();
    for (int attempt = 0; attempt < MAX_NUM_ATTEMPT; ++attempt) {
        std::string failure;
        auto result = get_request(map.LAUNCHER_UPDATE_URL, options, [&](Response& response) {
            return write_launcher(response, callback_progress);
        });
        if (result.is_ssl_failure()) {
            failure = "SSLError";
            explain_verified_only();
        } else if (!result) {
            failure = fmt::format("Invalid result: {}", result.describe());
        } else {
            const std::string download_checksum = common::checksum_md5(path.UPDATE_PATH).value_or("None");
            if (download_checksum != target_checksum)
                failure = fmt::format("Invalid checksum. download_checksum={}, target_checksum={}",
                                      download_checksum, common::excerpt(target_checksum));
            else if (const auto refused = check_signature(map, path.UPDATE_PATH))
                failure = *refused;
            else
                return true;
        }
        detail::log()->error("Failed download launcher: {}", failure);
        std::this_thread::sleep_for(std::chrono::seconds(SLEEP_TIME));
    }
    detail::log()->error("Max retries exceeded");
    return false;
}

} // namespace tw::web_utils
