// Readers of the server's metadata files.
#include "core/web/server_files.h"

#include "core/common/json_text.h"
#include "core/config/config.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"
#include "core/web/server_names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <stdexcept>

namespace tw::web_utils {
namespace {

const url_manager::UrlManager& urls()
{
    return url_manager::UrlManager::existing();
}

// A decimal integer with an optional sign and surrounding white space; throws with the reason.
long long parse_integer(const std::string& raw)
{
    const std::string text = strip(raw);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over: " +12 "
    // gives 12.
    if (begin != end && *begin == '+')
        ++begin;
    long long value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Refuses empty text, text without leading digits, values too large for long long, and
    // trailing characters as in "12a".
    if (begin == end || error != std::errc() || stop != end)
        throw std::invalid_argument(
            fmt::format("invalid literal for int() with base 10: '{}'", common::excerpt(raw)));
    return value;
}

// Only syntax errors are reworded; other exceptions pass through unchanged.
nlohmann::json parse_json_body(Response& response)
{
    try {
        return response.json();
    } catch (const nlohmann::json::parse_error& error) {
        throw std::runtime_error(fmt::format("Invalid response format. JSONDecodeError: {}", error.what()));
    }
}

} // namespace

// The body is parsed inside the consumer given to get_request, so an unreadable status throws
// while that request is still being handled.
RequestResult<int> get_server_access_status()
{
    detail::log()->info("get_server_access_status");
    return get_request(urls().SERVER_ACCESS_URL, {}, [](Response& response) {
        long long status = 0;
        try {
            status = parse_integer(response.content());
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(fmt::format("Invalid server_access_status: {}", error.what()));
        }
        // The value was parsed as long long, so it is checked before narrowing: 3000000000 is
        // refused instead of turning into a different int.
        if (status < INT_MIN || status > INT_MAX)
            throw std::runtime_error(fmt::format("Invalid server_access_status: {}", status));
        detail::log()->info("server_access_status: {}", status);
        return static_cast<int>(status);
    });
}

// Compares text for equality, not age: any difference from the built-in version gives false, even
// a server version that is older or merely written differently, such as "1.0" against "1.0.0".
bool is_last_launcher_version()
{
    Response response = _get_request(urls().LAUNCHER_VERSION_URL);
    const std::string last = response.stripped_text();
    detail::log()->info("is_last_launcher_version. LAUNCHER_VERSION: {}, last_launcher_version: {}",
                        config::LAUNCHER_VERSION, common::excerpt(last));
    return last == config::LAUNCHER_VERSION;
}

bool is_last_game_version(const std::string& version)
{
    // A blank version is refused before any request is made.
    if (strip(version).empty())
        throw std::runtime_error(fmt::format("Invalid version: {}", version));
    // The version and the pack list name the digests that decide what lands on disk: like the torrent
    // files and the launcher, they come only over a verified connection, whatever the user accepted.
    Response response = _get_request(urls().GAME_VERSION_URL, true);
    const std::string last_text = response.stripped_text();
    long long last = 0;
    long long installed = 0;
    try {
        last = parse_integer(last_text);
        installed = parse_integer(version);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(fmt::format("Invalid last_game_version: {}", error.what()));
    }
    detail::log()->info("is_last_game_version. version: {}, last_game_version: {}", version,
                        common::excerpt(last_text));
    // The numbers are compared, not the texts, so "007" equals "7". An installed version higher
    // than the server's also gives false.
    return last == installed;
}

// Zero needs its own check: as the text "0" it is not blank and would pass the check in the other
// overload.
bool is_last_game_version(long long version)
{
    if (version == 0)
        throw std::runtime_error(fmt::format("Invalid version: {}", version));
    return is_last_game_version(std::to_string(version));
}

nlohmann::json get_packs_info()
{
    detail::log()->info("get_packs_info");
    Response response = _get_request(urls().GAME_COMPLETENESS_URL, true);
    nlohmann::json packs_info = parse_json_body(response);
    // The names are checked before the list is handed out, so an exception raised there keeps it
    // from the caller.
    check_pack_list_names(packs_info);
    return packs_info;
}

nlohmann::json get_news_list()
{
    detail::log()->info("get_news_list");
    Response response = _get_request(urls().NEWS_URL);
    const nlohmann::json news = parse_json_body(response);
    if (!news.is_object())
        throw std::runtime_error(fmt::format("Invalid news list: {}", news.type_name()));
    // An object without "news" counts as an empty list, while a body that is not an object at all
    // was refused above with its JSON type, for example "array". The value of "news" is returned
    // as it stands, without a check of its type.
    return news.contains("news") ? news.at("news") : nlohmann::json::array();
}

} // namespace tw::web_utils
