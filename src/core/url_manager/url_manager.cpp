// The URL map: addresses from the build settings, the server choice and the derived server files.
#include "core/url_manager/url_manager.h"

#include "core/config/build_settings.h"
#include "core/http/request.h"
#include "core/http/url_join.h"
#include "core/logging/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace tw::url_manager {
namespace {

logging::Logger log()
{
    static auto logger = logging::get_logger("scripts.tools.url_manager");
    return logger;
}

// The living instance, or null. The constructor claims it and the destructor gives it up; a
// pointer read from it does not keep the instance alive.
std::atomic<UrlManager*> g_current{nullptr};

constexpr int PROBE_TIMEOUT = 5; // seconds

// Keyed by digest for get_server_by_key. emplace keeps the first entry, so a later server with the
// same digest is ignored.
std::map<std::string, std::string> servers_data(const config::BuildSettings& settings)
{
    std::map<std::string, std::string> data;
    for (const auto& server : settings.key_servers)
        data.emplace(server.digest, server.server_url);
    return data;
}

// The reverse map. Being a key here is what makes a server key-gated for has_server_access_by_key.
std::map<std::string, std::string> server_to_hash(const config::BuildSettings& settings)
{
    std::map<std::string, std::string> data;
    for (const auto& server : settings.key_servers)
        data.emplace(server.server_url, server.digest);
    return data;
}

// Holds the key-gated servers only; init_server gives any other server DEFAULT_CDN_URL.
std::map<std::string, std::string> server_to_cdn(const config::BuildSettings& settings)
{
    std::map<std::string, std::string> data;
    for (const auto& server : settings.key_servers)
        data.emplace(server.server_url, server.cdn_url);
    return data;
}

// A name missing from the build settings gives an empty link instead of failing the construction.
std::string community(const config::BuildSettings& settings, const char* name)
{
    const auto found = settings.community_urls.find(name);
    return found == settings.community_urls.end() ? std::string() : found->second;
}

std::string site_link(const config::BuildSettings& settings, const char* reference)
{
    return web_utils::resolve_url(settings.site_url, reference);
}

} // namespace

// A server is reachable when the probe gives anything but no value: a failed certificate counts,
// so that the player is asked about it later instead of being told that no server answers.
bool UrlManager::request_probe(const std::string& server_url)
{
    // Probes run one after another while a server is chosen, so their waits add up; hence a single
    // attempt and a short timeout.
    web_utils::RequestOptions options;
    options.num_attempt = 1;
    options.timeout = PROBE_TIMEOUT;
    return !web_utils::get_request(server_url, options).is_none();
}

// at(0) throws std::out_of_range on an empty server list, before the instance is registered;
// init_server's front() relies on the list not being empty. The settings are copied into the
// members, so `settings` need not outlive the constructor.
UrlManager::UrlManager(const config::BuildSettings& settings, ReachabilityProbe probe)
    : DEFAULT_SERVER_URL(settings.default_server_urls.at(0)),
      DEFAULT_SERVER_URLS(settings.default_server_urls), DEFAULT_CDN_URL(settings.default_cdn_url),
      SERVERS_DATA(servers_data(settings)), SERVER_TO_HASH(server_to_hash(settings)),
      SERVER_TO_CDN(server_to_cdn(settings)), SITE_URL(settings.site_url), SUPPORT_URL(settings.support_url),
      ACCOUNT_URL(
          site_link(settings, "/profile?utm_source=in_game&utm_medium=launcher&utm_campaign=profile")),
      REGISTR_URL(site_link(settings, "/signup?utm_source=in_game&utm_medium=launcher&utm_campaign=reg")),
      MORE_NEWS_URL(site_link(settings, "/") +
                    "#news?utm_source=in_game&utm_medium=launcher&utm_campaign=all_news"),
      VK_URL(community(settings, "vk")), TG_URL(community(settings, "telegram")),
      DISCORD_URL(community(settings, "discord")), RUTUBE_URL(community(settings, "rutube")),
      YOUTUBE_URL(community(settings, "youtube")), FB_URL(community(settings, "facebook")),
      NOTIFIER_SAVE_URL(web_utils::resolve_url(settings.statistics_url, "/save")),
      NOTIFIER_SAVE_LOG_URL(web_utils::resolve_url(settings.statistics_url, "/save_log")),
      IP_SERVICES(settings.echo_services), m_probe(std::move(probe))
{
    // The exchange succeeds only from null, so of two threads constructing at once just one can
    // register.
    UrlManager* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fputs("UrlManager constructed twice: it is a process-wide single instance\n", stderr);
        std::abort();
    }
    // The request layer gets the address of the switch, not its value, which ties that pointer to
    // this object's lifetime.
    web_utils::use_certificate_switch(&verify_ssl);
}

UrlManager::~UrlManager()
{
    // Withdrawn first, while verify_ssl still exists; otherwise the request layer would keep a
    // pointer into a destroyed object.
    web_utils::use_certificate_switch(nullptr);
    UrlManager* expected = this;
    g_current.compare_exchange_strong(expected, nullptr);
}

UrlManager* UrlManager::current()
{
    return g_current.load();
}

const UrlManager& UrlManager::existing()
{
    const auto* manager = current();
    if (!manager)
        throw std::logic_error("the URL map does not exist yet");
    return *manager;
}

// A given server is neither probed nor saved to the settings. The address members are plain
// strings written without a lock, so no other thread may read them until this returns.
void UrlManager::init_server(const std::optional<std::string>& server_url, ServerSettings& settings)
{
    log()->info("init_server: server_url={}", server_url.value_or("None"));
    std::string chosen;
    if (server_url) {
        chosen = *server_url;
    } else {
        if (const auto found = get_default_server_url(settings)) {
            chosen = *found;
        } else {
            // Nothing is saved in this case, so the next choice starts again from the stored
            // server.
            log()->warn("no reachable server found, using first default");
            chosen = DEFAULT_SERVER_URLS.front();
        }
        log()->info("selected_server_url: {}", chosen);
    }
    SERVER_URL = chosen;
    const auto cdn = SERVER_TO_CDN.find(SERVER_URL);
    CDN_URL = cdn == SERVER_TO_CDN.end() ? DEFAULT_CDN_URL : cdn->second;
    log()->info("CDN_URL={}", CDN_URL);
    SERVER_ACCESS_URL = web_utils::resolve_url(SERVER_URL, "server_access_file.txt");
    LAUNCHER_VERSION_URL = web_utils::resolve_url(SERVER_URL, "launcher/launcher_version_file.txt");
    LAUNCHER_CHECKSUM_URL = web_utils::resolve_url(SERVER_URL, "launcher/launcher_checksum_file.txt");
    LAUNCHER_UPDATE_URL = web_utils::resolve_url(SERVER_URL, "launcher/update.exe");
    GAME_VERSION_URL = web_utils::resolve_url(SERVER_URL, "game_version_file.txt");
    GAME_COMPLETENESS_URL = web_utils::resolve_url(SERVER_URL, "packs_info.json");
    // The trailing slash matters when this serves as a base: by the usual URL rules a name
    // resolved against it lands below torrents/, while without the slash it would replace that
    // last part.
    TORRENTS_URL = web_utils::resolve_url(SERVER_URL, "torrents/");
    apply_locale(settings);
}

void UrlManager::apply_locale(const ServerSettings& settings)
{
    // "cn" gives launcher_news/en, while "ru" gives launcher_news/ru. Only SITE_URL and the
    // language are used, so this can run again without choosing a server anew.
    std::string code = settings.locale();
    if (code == "cn")
        code = "en";
    NEWS_URL = web_utils::resolve_url(SITE_URL, "launcher_news/" + code);
}

std::optional<std::string> UrlManager::get_server_by_key(const std::optional<std::string>& server_key) const
{
    if (!server_key)
        return std::nullopt;
    const auto found = SERVERS_DATA.find(*server_key);
    if (found == SERVERS_DATA.end())
        return std::nullopt;
    return found->second;
}

bool UrlManager::has_server_access_by_key(const std::optional<std::string>& server_key) const
{
    // Judged against the server in use, so init_server has to come first. A digest that opens one
    // key-gated server is refused while another is in use.
    const auto found = SERVER_TO_HASH.find(SERVER_URL);
    if (found == SERVER_TO_HASH.end())
        return true;
    return server_key && *server_key == found->second;
}

std::optional<std::string> UrlManager::get_default_server_url(ServerSettings& settings)
{
    const std::optional<std::string> stored = settings.default_server_url();
    const auto is_release_server = [&](const std::string& url) {
        return std::find(DEFAULT_SERVER_URLS.begin(), DEFAULT_SERVER_URLS.end(), url) !=
               DEFAULT_SERVER_URLS.end();
    };
    // The order of the tests matters: a stored address outside the release list is dropped before
    // the probe, so it is never contacted from here.
    if (stored && !stored->empty() && is_release_server(*stored) && m_probe(*stored))
        return stored;

    // A copy is shuffled, so DEFAULT_SERVER_URLS keeps its order for the fallback. With A, B and C
    // listed and a stored B that fails, A and C are tried in random order, and the first to answer
    // is returned.
    std::vector<std::string> candidates = DEFAULT_SERVER_URLS;
    std::shuffle(candidates.begin(), candidates.end(), std::mt19937(std::random_device{}()));
    for (const auto& candidate : candidates) {
        if (stored && candidate == *stored)
            continue; // it has just failed
        if (m_probe(candidate)) {
            // Saved so that the next start probes this server first.
            settings.set_default_server_url(candidate);
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace tw::url_manager
