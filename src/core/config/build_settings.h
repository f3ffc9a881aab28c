// Values chosen when the launcher is built: server hosts, access-key digests, the record passphrase.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::config {

struct KeyServer
{
    std::string digest;     // SHA-256 of the access key, 64 lowercase hex digits
    std::string server_url; // the update server the key opens
    std::string cdn_url;    // that server's content delivery network
};

struct BuildSettings
{
    std::vector<std::string> default_server_urls;
    std::string default_cdn_url;
    std::vector<KeyServer> key_servers;
    std::string site_url;
    std::string support_url;
    std::map<std::string, std::string> community_urls; // vk, telegram, discord, rutube, youtube, facebook
    std::string statistics_url;
    std::vector<std::string> echo_services;
    std::vector<std::string> diagnostics_hosts;
    std::string anticheat_product_id;
    std::string record_passphrase;
    std::string ca_bundle;
    std::string torrent_settings_json; // an object of libtorrent settings, as JSON text
    // Ed25519 public key (64 lowercase hex digits) that signs launcher updates; empty: the update is
    // trusted on its MD5 alone.
    std::string launcher_public_key;
};

class BuildSettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether `hex` (64 lowercase hex digits) is an Ed25519 public key a signature can mean something
// under: its point encoded canonically (y below the field prime) and not of small order. A small-order
// key lets one forged signature hold for many messages.
bool is_sound_ed25519_public_key(std::string_view hex);

// Parses a complete settings document; throws BuildSettingsError naming the offending key.
BuildSettings parse_build_settings(const std::string& json_text);

// Replaces in `base` every value named by a (possibly partial) override document.
void apply_build_settings_override(BuildSettings& base, const std::string& json_text);

// The settings of this build, parsed once on first use. In builds that allow it, the file named by
// TARNWICK_BUILD_SETTINGS overrides the values it names (tests use it for random ports).
const BuildSettings& build_settings();

// Whether this build honours TARNWICK_BUILD_SETTINGS.
bool build_settings_override_allowed();

// The settings text embedded at configure time (generated source).
const char* embedded_build_settings_text();

} // namespace tw::config
