// Every address the launcher talks to, the update server chosen for the run, and the run-wide values
// of the request layer (certificate switch, external address, report flag).
#pragma once

#include "core/url_manager/atomic_text.h"
#include "core/url_manager/server_settings.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::config {
struct BuildSettings;
}

namespace tw::url_manager {

class UrlManager
{
public:
    // Whether a server answers at all; the default asks the request layer once, briefly.
    using ReachabilityProbe = std::function<bool(const std::string& server_url)>;
    static bool request_probe(const std::string& server_url);

    // One instance per process: a second one while the first lives aborts the program. The requests
    // of the run follow this map's `verify_ssl` while it lives.
    explicit UrlManager(const config::BuildSettings& settings, ReachabilityProbe probe = request_probe);
    ~UrlManager();
    UrlManager(const UrlManager&) = delete;
    UrlManager& operator=(const UrlManager&) = delete;

    // The process's instance, or null before it is created.
    static UrlManager* current();
    // The process's instance; a request made before it exists is a programming error and throws.
    static const UrlManager& existing();

    // Chooses the server (a given one as it is; otherwise a reachable default), then derives every
    // server address and the news address. Once per run, before the workflow starts.
    void init_server(const std::optional<std::string>& server_url, ServerSettings& settings);
    // NEWS_URL from the interface language; Chinese users get the English news.
    void apply_locale(const ServerSettings& settings);
    // The key-gated server that `server_key` (a digest) opens, or no value.
    std::optional<std::string> get_server_by_key(const std::optional<std::string>& server_key) const;
    // True for a server that needs no key; for a key-gated one only with its own digest.
    bool has_server_access_by_key(const std::optional<std::string>& server_key) const;

    // Run-wide values, read and written from several threads.
    std::atomic<bool> verify_ssl{true};
    AtomicText ip;
    std::atomic<bool> is_log_sent{false};

    // Servers and their CDNs.
    const std::string DEFAULT_SERVER_URL;
    const std::vector<std::string> DEFAULT_SERVER_URLS;
    const std::string DEFAULT_CDN_URL;
    const std::map<std::string, std::string> SERVERS_DATA;   // digest -> server
    const std::map<std::string, std::string> SERVER_TO_HASH; // server -> digest
    const std::map<std::string, std::string> SERVER_TO_CDN;

    // Fixed links.
    const std::string SITE_URL;
    const std::string SUPPORT_URL;
    const std::string ACCOUNT_URL;
    const std::string REGISTR_URL;
    const std::string MORE_NEWS_URL;
    const std::string VK_URL;
    const std::string TG_URL;
    const std::string DISCORD_URL;
    const std::string RUTUBE_URL;
    const std::string YOUTUBE_URL;
    const std::string FB_URL;
    const std::string NOTIFIER_SAVE_URL;
    const std::string NOTIFIER_SAVE_LOG_URL;
    const std::vector<std::string> IP_SERVICES;

    // Derived by init_server; read-only afterwards.
    std::string SERVER_URL;
    std::string CDN_URL;
    std::string SERVER_ACCESS_URL;
    std::string LAUNCHER_VERSION_URL;
    std::string LAUNCHER_CHECKSUM_URL;
    std::string LAUNCHER_UPDATE_URL;
    std::string GAME_VERSION_URL;
    std::string GAME_COMPLETENESS_URL;
    std::string TORRENTS_URL;
    std::string NEWS_URL;

private:
    std::optional<std::string> get_default_server_url(ServerSettings& settings);

    ReachabilityProbe m_probe;
};

} // namespace tw::url_manager
