// Parsing and validation of the build settings document.
#include "core/config/build_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace tw::config {
namespace {

using nlohmann::json;

// Ends parsing with one message form, for example `build settings: key "site_url" is missing`.
// Since it never returns, the lines after a call to it can rely on the check that was made.
[[noreturn]] void fail(const std::string& key, const std::string& what)
{
    throw BuildSettingsError("build settings: key \"" + key + "\" " + what);
}

// `key` is looked up in `doc`, while `path` is used only in the error text, so a nested value is
// reported by its full position: key "digest" with path "key_servers[0].digest". An empty string
// is accepted; callers that need more check it themselves.
std::string get_string(const json& doc, const std::string& key, const std::string& path)
{
    if (!doc.contains(key))
        fail(path, "is missing");
    if (!doc.at(key).is_string())
        fail(path, "must be a string");
    return doc.at(key).get<std::string>();
}

// The key must already be known to exist, because at() on a missing key throws the JSON library's
// own exception and not BuildSettingsError. An empty array gives an empty list, and a number in
// second place of "echo_services" is reported as "echo_services[1]".
std::vector<std::string> get_string_list(const json& doc, const std::string& key)
{
    if (!doc.at(key).is_array())
        fail(key, "must be an array of strings");
    std::vector<std::string> result;
    for (size_t i = 0; i < doc.at(key).size(); ++i) {
        const json& item = doc.at(key)[i];
        if (!item.is_string())
            fail(key + "[" + std::to_string(i) + "]", "must be a string");
        result.push_back(item.get<std::string>());
    }
    return result;
}

bool is_lower_hex(const std::string& text, size_t length)
{
    // The pattern alone would accept an empty string; the length comparison settles that and runs
    // first, so text of the wrong size never reaches the regex.
    static const std::regex hex("^[0-9a-f]*$");
    return text.size() == length && std::regex_match(text, hex);
}

// The y coordinates (sign bit cleared, little-endian hex) of the eight points of order 1, 2, 4 and 8;
// p - 1 is the order-2 point (0, -1).
constexpr std::array<std::string_view, 5> SMALL_ORDER_Y = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
};

constexpr std::array<const char*, 6> COMMUNITY_KEYS = {"vk",     "telegram", "discord",
                                                       "rutube", "youtube",  "facebook"};

// Reads every key present in `doc` into `out`; with `complete`, every key must be present.
void read_settings(const json& doc, BuildSettings& out, bool complete)
{
    // Must come first: the lookups by name below need an object, and at() with a string key throws
    // a JSON type error on anything else.
    if (!doc.is_object())
        throw BuildSettingsError("build settings: the document must be a JSON object");
    // A new setting needs an entry here as well as code below that reads it. With only the entry
    // it is accepted and ignored, as "comment" is.
    static const std::array<const char*, 15> KNOWN = {"launcher_public_key",
                                                      "default_server_urls",
                                                      "default_cdn_url",
                                                      "key_servers",
                                                      "site_url",
                                                      "support_url",
                                                      "community_urls",
                                                      "statistics_url",
                                                      "echo_services",
                                                      "diagnostics_hosts",
                                                      "anticheat_product_id",
                                                      "record_passphrase",
                                                      "ca_bundle",
                                                      "torrent_settings",
                                                      "comment"};
    for (const auto& [key, value] : doc.items()) {
        (void)value;
        // Rejecting unknown names turns a misspelt key in a partial override into an error;
        // otherwise the old value would silently stay in force.
        if (std::find(KNOWN.begin(), KNOWN.end(), key) == KNOWN.end())
            fail(key, "is not a known setting");
    }
    // Decides what absence means. In a complete document it throws, while in an override it
    // returns false and the caller leaves the value in `out` as it was.
    auto present = [&](const char* key) {
        if (doc.contains(key))
            return true;
        if (complete)
            fail(key, "is missing");
        return false;
    };

    if (present("default_server_urls")) {
        // The list is replaced as a whole, so an override naming one URL leaves exactly one,
        // whatever the base held.
        out.default_server_urls = get_string_list(doc, "default_server_urls");
        if (out.default_server_urls.empty())
            fail("default_server_urls", "must hold at least one URL");
    }
    // Plain string settings share one rule, so each is a pair of its JSON name and the member it
    // fills; another such setting needs only a pair here and its name in KNOWN.
    for (auto [key, field] : {std::pair{"default_cdn_url", &BuildSettings::default_cdn_url},
                              std::pair{"site_url", &BuildSettings::site_url},
                              std::pair{"support_url", &BuildSettings::support_url},
                              std::pair{"statistics_url", &BuildSettings::statistics_url},
                              std::pair{"ca_bundle", &BuildSettings::ca_bundle}}) {
        if (present(key))
            out.*field = get_string(doc, key, key);
    }
    if (present("key_servers")) {
        if (!doc.at("key_servers").is_array())
            fail("key_servers", "must be an array of objects");
        // Without this an override would append its servers to those of the base document. An
        // empty array is allowed and leaves no key servers.
        out.key_servers.clear();
        for (size_t i = 0; i < doc.at("key_servers").size(); ++i) {
            const json& item = doc.at("key_servers")[i];
            const std::string path = "key_servers[" + std::to_string(i) + "]";
            // Checked before get_string(), which expects an object to look its key up in.
            if (!item.is_object())
                fail(path, "must be an object");
            KeyServer server{get_string(item, "digest", path + ".digest"),
                             get_string(item, "server_url", path + ".server_url"),
                             get_string(item, "cdn_url", path + ".cdn_url")};
            if (!is_lower_hex(server.digest, 64))
                fail(path + ".digest", "must be 64 lowercase hexadecimal digits");
            out.key_servers.push_back(std::move(server));
        }
    }
    if (present("community_urls")) {
        const json& links = doc.at("community_urls");
        if (!links.is_object())
            fail("community_urls", "must be an object");
        for (const char* name : COMMUNITY_KEYS) {
            // For a complete document the lookup also runs for an absent name, so that
            // get_string() reports it as missing. In an override an absent name is skipped and its
            // link keeps the base value, so links are merged one by one, unlike the lists.
            if (links.contains(name) || complete)
                out.community_urls[name] = get_string(links, name, std::string("community_urls.") + name);
        }
    }
    if (present("echo_services"))
        out.echo_services = get_string_list(doc, "echo_services");
    if (present("diagnostics_hosts"))
        out.diagnostics_hosts = get_string_list(doc, "diagnostics_hosts");
    if (present("anticheat_product_id")) {
        out.anticheat_product_id = get_string(doc, "anticheat_product_id", "anticheat_product_id");
        if (!is_lower_hex(out.anticheat_product_id, 32))
            fail("anticheat_product_id", "must be 32 lowercase hexadecimal digits");
    }
    if (present("record_passphrase")) {
        out.record_passphrase = get_string(doc, "record_passphrase", "record_passphrase");
        static const std::regex alnum("^[A-Za-z0-9]+$");
        // The + in the pattern also refuses an empty passphrase.
        if (!std::regex_match(out.record_passphrase, alnum))
            fail("record_passphrase", "must be ASCII letters and digits");
    }
    // Optional: builds without it keep trusting the launcher update on its checksum.
    if (doc.contains("launcher_public_key")) {
        out.launcher_public_key = get_string(doc, "launcher_public_key", "launcher_public_key");
        // An empty key skips this check and the next. Otherwise the digits are checked first, so
        // that malformed text and an unsuitable key get different messages.
        if (!out.launcher_public_key.empty() && !is_lower_hex(out.launcher_public_key, 64))
            fail("launcher_public_key", "must be empty or 64 lowercase hexadecimal digits");
        if (!out.launcher_public_key.empty() && !is_sound_ed25519_public_key(out.launcher_public_key))
            fail("launcher_public_key", "is a degenerate Ed25519 key (small order or not canonical)");
    }
    if (present("torrent_settings")) {
        if (!doc.at("torrent_settings").is_object())
            fail("torrent_settings", "must be an object");
        // Kept as text, with only its outer type checked; the names and values inside are not
        // examined here.
        out.torrent_settings_json = doc.at("torrent_settings").dump();
    }
}

json parse_json(const std::string& text)
{
    try {
        return json::parse(text);
    } catch (const json::parse_error& error) {
        // Translates the library's exception, so that callers handle malformed JSON and bad
        // settings through one type while the parser's description of the error is kept.
        throw BuildSettingsError(std::string("build settings: not valid JSON: ") + error.what());
    }
}

} // namespace

bool is_sound_ed25519_public_key(std::string_view hex)
{
    // The indexing and digit arithmetic below depend on exactly 64 lowercase digits.
    if (!is_lower_hex(std::string(hex), 64))
        return false;
    // The top bit is the sign of x; the other 255 bits are y, little-endian.
    std::string y(hex);
    // Digits 62 and 63 form the last byte, which is the most significant one in little-endian
    // order, so digit 62 carries the sign bit. Masking with 7 clears it: a final "ff" has top =
    // 15, 15 & 7 = 7, and becomes "7f".
    const int top = y[62] >= 'a' ? y[62] - 'a' + 10 : y[62] - '0';
    y[62] = "0123456789abcdef"[top & 7];
    // With the sign cleared, two points that differ only in the sign of x compare equal, which is
    // why five values cover eight points.
    for (const auto small : SMALL_ORDER_Y)
        if (y == small)
            return false;
    // y >= p = 2^255 - 19: the first byte ed..ff, then thirty ff bytes and 7f.
    const bool at_least_p =
        y.compare(0, 2, "ed") >= 0 && y.substr(2, 60) == std::string(60, 'f') && y.substr(62) == "7f";
    // Comparing text works for the first byte because ASCII digits sort before lowercase letters,
    // as their hex values do: "ed" and "ff" pass the >= test, "ec" and "9f" do not.
    return !at_least_p;
}

BuildSettings parse_build_settings(const std::string& json_text)
{
    BuildSettings settings;
    read_settings(parse_json(json_text), settings, true);
    return settings;
}

void apply_build_settings_override(BuildSettings& base, const std::string& json_text)
{
    // Values are written straight into `base`, so if a later key is rejected, the keys read before
    // it have already been replaced.
    read_settings(parse_json(json_text), base, false);
}

bool build_settings_override_allowed()
{
#ifdef TARNWICK_ALLOW_SETTINGS_OVERRIDE
    return true;
#else
    return false;
#endif
}

const BuildSettings& build_settings()
{
    // Initialisation of a local static runs once even when several threads arrive together. If it
    // throws, nothing is stored and the next call tries again.
    static const BuildSettings settings = [] {
        BuildSettings parsed = parse_build_settings(embedded_build_settings_text());
        const char* override_path = std::getenv("TARNWICK_BUILD_SETTINGS");
        // The null test must precede the dereference; a variable set to an empty string counts as
        // not set.
        if (build_settings_override_allowed() && override_path && *override_path) {
            std::ifstream file(override_path, std::ios::binary);
            // An override that was asked for but cannot be opened is an error, not a quiet return
            // to the embedded values.
            if (!file)
                throw BuildSettingsError(std::string("build settings: cannot read ") + override_path);
            std::ostringstream text;
            text << file.rdbuf();
            apply_build_settings_override(parsed, text.str());
        }
        return parsed;
    }();
    return settings;
}

} // namespace tw::config
