// The URL map: the choice of the update server, key-gated servers and the derived addresses.
#include "core/url_manager/url_manager.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tw;
using namespace tw::test;

namespace {

// Stands for a digest that the URL map links to a key-gated server; the lookup below depends on
// that entry.
const std::string TEST_DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Only Answers and CertificateFails count as reachable when a server is chosen. Silent and
// NotFound do not.
enum class Behaviour
{
    Answers,
    Silent,
    CertificateFails,
    NotFound
};

// A release server on loopback behaving as asked; a silent one is a port where nothing listens.
struct ReleaseServer
{
    explicit ReleaseServer(Behaviour behaviour)
    {
        if (behaviour == Behaviour::Silent) {
            url = closed_url();
            return;
        }
        server = FixtureServer::https(pki(), behaviour == Behaviour::CertificateFails
                                                 ? FixtureServer::Cert::Untrusted
                                                 : FixtureServer::Cert::Trusted);
        // Without a reply for "/" the server answers 404. The failing-certificate server gets a
        // reply too, but no request can reach it.
        if (behaviour != Behaviour::NotFound)
            server->set("/", {.body = "release server"});
        url = server->base_url();
    }
    // Counts HTTP requests for "/", so a server whose handshake fails shows 0 even after it was
    // contacted, and a silent one has no server object to ask.
    size_t probes() const { return server ? server->requests_for("/").size() : 0; }

    std::unique_ptr<FixtureServer> server;
    std::string url;
};

// Gives, for example, {"default_server_urls": ["a", "b"]}. The order matters, because the first
// address is the last resort when no server is reachable.
std::string servers_override(const std::string& first, const std::string& second)
{
    return nlohmann::json{{"default_server_urls", {first, second}}}.dump();
}

} // namespace

using UrlManagerTest = WebTest;

TEST_F(UrlManagerTest, DefaultServerChoice)
{
    struct Case
    {
        const char* name;
        Behaviour first;
        Behaviour second;
        int stored;                // -1 none, 0 first, 1 second, 2 a server that is no release server
        std::vector<int> accepted; // indices the choice may give
        // Besides -1 the table uses -2: the setting is written, but either server may win, so it
        // only has to equal the chosen address.
        int expected_stored;       // -1: the setting is not written
        // The probe counts are upper limits, since with two reachable servers either may be asked
        // first or alone.
        size_t max_first_probes;
        size_t max_second_probes;
    };
    // A stored server that answers is kept, without asking the other or writing the setting. If it
    // fails, the other is chosen and stored. If neither is reachable the first is used but not
    // stored, so a passing outage does not overwrite the player's setting.
    const std::vector<Case> cases = {
        {"stored server answers", Behaviour::Answers, Behaviour::Answers, 1, {1}, -1, 0, 1},
        {"stored server silent, the other answers", Behaviour::Answers, Behaviour::Silent, 1, {0}, 0, 1, 0},
        {"stored value is no release server", Behaviour::Answers, Behaviour::Answers, 2, {0, 1}, -2, 1, 1},
        {"nothing stored, both answer", Behaviour::Answers, Behaviour::Answers, -1, {0, 1}, -2, 1, 1},
        {"both silent", Behaviour::Silent, Behaviour::Silent, -1, {0}, -1, 0, 0},
        {"a failing certificate counts as reachable",
         Behaviour::Silent,
         Behaviour::CertificateFails,
         -1,
         {1},
         1,
         0,
         0},
        {"an answer other than 200 is unreachable", Behaviour::NotFound, Behaviour::Silent, 0, {0}, -1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServer first(c.first);
        ReleaseServer second(c.second);
        const std::vector<std::string> urls = {first.url, second.url};
        // The old map must be gone before the next is built, because a second live instance aborts
        // the process.
        m_urls.reset();
        auto& manager = make_urls(servers_override(first.url, second.url));
        MemorySettings settings;
        if (c.stored == 2)
            settings.stored = "https://127.0.0.1:1/elsewhere/";
        else if (c.stored >= 0)
            settings.stored = urls[static_cast<size_t>(c.stored)];
        const auto stored_before = settings.stored;
        const std::string log_before = log_text();

        manager.init_server(std::nullopt, settings);

        // Turns the chosen address into its index. An address outside the list gives 2, which no
        // case accepts.
        const auto chosen = std::find(urls.begin(), urls.end(), manager.SERVER_URL) - urls.begin();
        EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), chosen), c.accepted.end())
            << manager.SERVER_URL;
        if (c.expected_stored == -1) {
            EXPECT_EQ(settings.writes, 0);
            EXPECT_EQ(settings.stored, stored_before);
        } else {
            EXPECT_EQ(settings.writes, 1);
            EXPECT_EQ(settings.stored, manager.SERVER_URL);
            if (c.expected_stored >= 0) {
                EXPECT_EQ(settings.stored, urls[static_cast<size_t>(c.expected_stored)]);
            }
        }
        EXPECT_LE(first.probes(), c.max_first_probes);
        EXPECT_LE(second.probes(), c.max_second_probes);
        // Whatever the order, no server is probed twice during one choice.
        EXPECT_LE(first.probes() + second.probes(), 2u);
        const std::string added = log_text().substr(log_before.size());
        EXPECT_NE(added.find("selected_server_url: " + manager.SERVER_URL), std::string::npos);
        // Mirrors the rule for reachability: a failing certificate still counts as reachable, so
        // the fallback message must be absent in that case.
        const bool none_reachable = c.first != Behaviour::Answers && c.first != Behaviour::CertificateFails &&
                                    c.second != Behaviour::Answers && c.second != Behaviour::CertificateFails;
        EXPECT_EQ(added.find("no reachable server found, using first default") != std::string::npos,
                  none_reachable);
    }
}

TEST_F(UrlManagerTest, KeyGatedServerIsUsedWithoutProbeAndWithItsOwnCdn)
{
    ReleaseServer first(Behaviour::Answers);
    ReleaseServer second(Behaviour::Answers);
    auto& manager = make_urls(servers_override(first.url, second.url));
    MemorySettings settings;
    const auto server = manager.get_server_by_key(TEST_DIGEST);
    ASSERT_TRUE(server);
    // A server passed in explicitly bypasses the choice, so the two release servers see no probe
    // and the setting stays unwritten.
    manager.init_server(server, settings);

    EXPECT_EQ(manager.SERVER_URL, "https://127.0.0.1:18446/");
    EXPECT_EQ(manager.CDN_URL, "https://127.0.0.1:18447/");
    EXPECT_EQ(first.probes() + second.probes(), 0u);
    EXPECT_EQ(settings.writes, 0);
    EXPECT_TRUE(manager.has_server_access_by_key(TEST_DIGEST));
    EXPECT_FALSE(manager.has_server_access_by_key(std::string(64, '0')));
    // Access depends on the server in use: with a key-gated one a missing key is refused, while on
    // a release server, as the next test shows, no key is needed.
    EXPECT_FALSE(manager.has_server_access_by_key(std::nullopt));
    EXPECT_FALSE(manager.get_server_by_key(std::string(64, '0')));
    EXPECT_FALSE(manager.get_server_by_key(std::nullopt));
}

TEST_F(UrlManagerTest, DerivedAddresses)
{
    auto& manager = make_urls();
    MemorySettings settings;
    // The address is passed explicitly, so nothing has to listen there and only the derivation is
    // tested.
    manager.init_server("https://127.0.0.1:18444/", settings);
    EXPECT_EQ(manager.CDN_URL, "https://127.0.0.1:18445/"); // the second release server uses the release CDN
    EXPECT_EQ(manager.SERVER_ACCESS_URL, "https://127.0.0.1:18444/server_access_file.txt");
    EXPECT_EQ(manager.LAUNCHER_VERSION_URL, "https://127.0.0.1:18444/launcher/launcher_version_file.txt");
    EXPECT_EQ(manager.LAUNCHER_CHECKSUM_URL, "https://127.0.0.1:18444/launcher/launcher_checksum_file.txt");
    EXPECT_EQ(manager.LAUNCHER_UPDATE_URL, "https://127.0.0.1:18444/launcher/update.exe");
    EXPECT_EQ(manager.GAME_VERSION_URL, "https://127.0.0.1:18444/game_version_file.txt");
    EXPECT_EQ(manager.GAME_COMPLETENESS_URL, "https://127.0.0.1:18444/packs_info.json");
    EXPECT_EQ(manager.TORRENTS_URL, "https://127.0.0.1:18444/torrents/");
    // The account, registration and news pages belong to the site address and do not change with
    // the chosen update server.
    EXPECT_EQ(manager.ACCOUNT_URL,
              "https://127.0.0.1:18450/profile?utm_source=in_game&utm_medium=launcher&utm_campaign=profile");
    EXPECT_EQ(manager.REGISTR_URL,
              "https://127.0.0.1:18450/signup?utm_source=in_game&utm_medium=launcher&utm_campaign=reg");
    EXPECT_EQ(manager.MORE_NEWS_URL,
              "https://127.0.0.1:18450/#news?utm_source=in_game&utm_medium=launcher&utm_campaign=all_news");
    // The notifier is a separate local service with a fixed address over plain HTTP, independent
    // of the update server.
    EXPECT_EQ(manager.NOTIFIER_SAVE_URL, "http://127.0.0.1:8995/save");
    EXPECT_EQ(manager.NOTIFIER_SAVE_LOG_URL, "http://127.0.0.1:8995/save_log");
    EXPECT_EQ(manager.IP_SERVICES.size(), 5u);
    EXPECT_TRUE(manager.has_server_access_by_key(std::nullopt));

    // Languages without a news page of their own fall back to English, here "cn".
    for (const auto& [language, code] :
         std::vector<std::pair<std::string, std::string>>{{"ru", "ru"}, {"en", "en"}, {"cn", "en"}}) {
        settings.language = language;
        // Derives the news address again for the new language; the server need not be chosen a
        // second time.
        manager.apply_locale(settings);
        EXPECT_EQ(manager.NEWS_URL, "https://127.0.0.1:18450/launcher_news/" + code) << language;
    }
}

// Uses no fixture, so that no other URL map is alive and the first instance can be built here.
TEST(UrlManagerDeathTest, SecondLiveInstanceAborts)
{
    const auto settings = settings_with("{}");
    url_manager::UrlManager first(settings);
    // The statement runs in a child process, so the abort does not end the test run, and the text
    // is matched against what the child writes to its error output.
    EXPECT_DEATH(url_manager::UrlManager second(settings), "constructed twice");
}
