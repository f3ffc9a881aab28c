/*
 * Checks how a build settings document is parsed, how errors name the bad key, how an override
 * changes settings already parsed, and whether the settings built into the program are valid. The
 * parsing tests begin with one valid JSON document, and the rejection cases damage a copy of it
 * and send the dump through the parser, so a refusal comes from that single change. Failures are
 * expected as BuildSettingsError.
 */
#include "core/config/build_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tw::config;
using nlohmann::json;

namespace {

// The document leaves out launcher_public_key and must still parse, so that key is optional; the
// cases that test it add it themselves.
json valid_document()
{
    return json::parse(R"({
      "default_server_urls": ["https://a/", "https://b/"],
      "default_cdn_url": "https://cdn/",
      "key_servers": [{"digest": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                       "server_url": "https://t/", "cdn_url": "https://tcdn/"}],
      "site_url": "https://site/", "support_url": "https://support/",
      "community_urls": {"vk": "", "telegram": "", "discord": "", "rutube": "", "youtube": "", "facebook": ""},
      "statistics_url": "http://stats:8995/",
      "echo_services": ["http://e1/"], "diagnostics_hosts": ["site"],
      "anticheat_product_id": "0123456789abcdef0123456789abcdef",
      "record_passphrase": "Tw2wQ8bOv4FtB1vG", "ca_bundle": "", "torrent_settings": {"enable_dht": false}
    })");
}

} // namespace

TEST(BuildSettings, ParsesACompleteDocument)
{
    const auto settings = parse_build_settings(valid_document().dump());
    EXPECT_EQ(settings.default_server_urls.at(1), "https://b/");
    EXPECT_EQ(settings.key_servers.at(0).cdn_url, "https://tcdn/");
    EXPECT_EQ(settings.community_urls.at("facebook"), "");
    EXPECT_EQ(settings.record_passphrase, "Tw2wQ8bOv4FtB1vG");
    // Torrent settings are kept as JSON text, so the check parses them again and does not depend
    // on spacing.
    EXPECT_EQ(json::parse(settings.torrent_settings_json).at("enable_dht"), false);
}

TEST(BuildSettings, RejectsMalformedDocumentsNamingTheKey)
{
    struct Case
    {
        std::string what;
        std::function<void(json&)> damage;
        // The path as the error text spells it, quotes included: a dot for a nested member, an
        // index for a list element. The quotes keep a match from succeeding on part of a longer
        // path.
        std::string key;
    };
    // Values are wrong in one respect only. The last two public keys have 2 + 62 and 2 + 60 + 2 =
    // 64 hex digits, so their length gives no reason to refuse them, and the product id keeps its
    // 32 digits and changes only letter case.
    const std::vector<Case> cases = {
        {"missing key", [](json& d) { d.erase("site_url"); }, "\"site_url\""},
        {"wrong type", [](json& d) { d["default_cdn_url"] = 5; }, "\"default_cdn_url\""},
        {"empty server list", [](json& d) { d["default_server_urls"] = json::array(); },
         "\"default_server_urls\""},
        {"short digest", [](json& d) { d["key_servers"][0]["digest"] = "abc"; }, "\"key_servers[0].digest\""},
        {"missing cdn", [](json& d) { d["key_servers"][0].erase("cdn_url"); }, "\"key_servers[0].cdn_url\""},
        {"passphrase with symbols", [](json& d) { d["record_passphrase"] = "pass word!"; },
         "\"record_passphrase\""},
        {"upper-case product id",
         [](json& d) { d["anticheat_product_id"] = "0123456789ABCDEF0123456789abcdef"; },
         "\"anticheat_product_id\""},
        {"missing community link", [](json& d) { d["community_urls"].erase("vk"); }, "\"community_urls.vk\""},
        {"unknown key", [](json& d) { d["sever_url"] = "x"; }, "\"sever_url\""},
        {"short public key", [](json& d) { d["launcher_public_key"] = "abc"; }, "\"launcher_public_key\""},
        {"small-order public key", [](json& d) { d["launcher_public_key"] = "01" + std::string(62, '0'); },
         "\"launcher_public_key\""},
        {"non-canonical public key",
         [](json& d) { d["launcher_public_key"] = "ee" + std::string(60, 'f') + "7f"; },
         "\"launcher_public_key\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case keeps one damage from carrying over into the next.
        json doc = valid_document();
        c.damage(doc);
        try {
            parse_build_settings(doc.dump());
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const BuildSettingsError& error) {
            EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
        }
    }
    // Text that is not JSON must raise the same exception type, not the JSON library's own.
    EXPECT_THROW(parse_build_settings("{not json"), BuildSettingsError);
}

TEST(BuildSettings, OverrideReplacesOnlyTheNamedValues)
{
    auto settings = parse_build_settings(valid_document().dump());
    // A list is replaced whole, so two servers become one, while community_urls is merged member
    // by member and discord keeps its value.
    apply_build_settings_override(settings, R"({"default_server_urls": ["https://127.0.0.1:4443/"],
                                               "community_urls": {"vk": "https://vk/"}})");
    EXPECT_EQ(settings.default_server_urls, std::vector<std::string>{"https://127.0.0.1:4443/"});
    EXPECT_EQ(settings.community_urls.at("vk"), "https://vk/");
    EXPECT_EQ(settings.community_urls.at("discord"), "");
    EXPECT_EQ(settings.site_url, "https://site/");
    // An override may leave keys out, but the values it does give are still checked for type.
    EXPECT_THROW(apply_build_settings_override(settings, R"({"site_url": 1})"), BuildSettingsError);
}

TEST(BuildSettings, EmbeddedSettingsOfThisBuildAreValid)
{
    EXPECT_NO_THROW(build_settings());
    EXPECT_FALSE(build_settings().default_server_urls.empty());
}
