// The readers of the server's metadata files.
#include "core/common/json_text.h"
#include "core/web/server_files.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

using namespace tw;
using namespace tw::test;

namespace {

// Points both the update server and the site at one loopback server, so every metadata address is
// answered locally. The server member is initialized before the constructor body runs, although it
// is declared below it.
class ServerFilesTest : public WebTest
{
protected:
    ServerFilesTest()
    {
        MemorySettings settings;
        // This language has no news page of its own and uses the English one, which is why the
        // news test serves launcher_news/en.
        settings.language = "cn";
        make_urls(nlohmann::json{{"site_url", m_server->base_url()}}.dump())
            .init_server(m_server->base_url(), settings);
    }

    // The failure's text, or "" when the call succeeded.
    template <class F> static std::string failure_of(F&& call)
    {
        // Only exceptions derived from std::exception become text; anything else leaves the helper
        // and fails the test.
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
};

} // namespace

TEST_F(ServerFilesTest, AccessStatus)
{
    struct Case
    {
        std::string body;
        std::optional<int> expected; // no value: every attempt failed
        size_t requests;
    };
    // Surrounding white space and a plus sign are accepted. Text that is no number counts as a
    // failed attempt and is fetched again, so "open" costs three requests where a readable status
    // costs one.
    const std::vector<Case> cases = {
        {"2\n", 2, 1},
        {" 1 ", 1, 1},
        {"+2", 2, 1},
        {"-1", -1, 1}, // a number the server wrote, not a certificate failure
        {"open", std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_server->set("/server_access_file.txt", {.body = c.body});
        // The server keeps its requests from earlier cases, so each case counts from here.
        const size_t before = m_server->requests().size();
        auto status = web_utils::get_server_access_status();
        // Keeps the number -1 apart from the certificate failure, which other functions print as
        // -1 too.
        EXPECT_FALSE(status.is_ssl_failure());
        if (c.expected) {
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, *c.expected);
        } else {
            EXPECT_TRUE(status.is_none());
        }
        EXPECT_EQ(m_server->requests().size() - before, c.requests);
    }
    EXPECT_NE(log_text().find("Exception: Invalid server_access_status: "), std::string::npos);
}

TEST_F(ServerFilesTest, AccessStatusOverAFailingCertificateIsTheCertificateFailure)
{
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    // Only this one address is redirected. No reply is registered on the rogue server because the
    // handshake fails before a request could reach it.
    m_urls->SERVER_ACCESS_URL = rogue->base_url() + "server_access_file.txt";
    auto status = web_utils::get_server_access_status();
    EXPECT_TRUE(status.is_ssl_failure());
}

TEST_F(ServerFilesTest, LauncherVersionIsComparedAsExactText)
{
    // A trailing newline is ignored, but there is no ordering: 128 and 126 are both simply "not
    // the last". The final case has the right version as its prefix and guards against a prefix
    // comparison.
    const std::vector<std::pair<std::string, bool>> cases = {{"1.0.2.127", true},
                                                             {"1.0.2.127\n", true},
                                                             {"1.0.2.128", false},
                                                             {"1.0.2.126", false},
                                                             {"1.0.2.1270", false}};
    for (const auto& [body, expected] : cases) {
        m_server->set("/launcher/launcher_version_file.txt", {.body = body});
        EXPECT_EQ(web_utils::is_last_launcher_version(), expected) << body;
    }
    // An unavailable file throws instead of returning false, so callers can tell "outdated" from
    // "could not be checked".
    m_server->set("/launcher/launcher_version_file.txt", {.status = 404});
    EXPECT_EQ(failure_of([] { (void)web_utils::is_last_launcher_version(); }), "Invalid response: None");
}

TEST_F(ServerFilesTest, GameVersionIsComparedAsIntegers)
{
    struct Case
    {
        std::string body;
        std::string installed;
        bool expected;
        std::string failure;
    };
    // Leading zeros do not count, so "0042" equals 42, and a lower server version is as unequal as
    // a higher one. Unreadable text on either side gives one message, while an empty installed
    // version has a message of its own.
    const std::vector<Case> cases = {
        {"0042", "42", true, ""},
        {" 42\n", "0042", true, ""},
        {"43", "42", false, ""},
        {"41", "42", false, ""},
        {"4x", "42", false, "Invalid last_game_version: "},
        {"42", "v42", false, "Invalid last_game_version: "},
        {"42", "", false, "Invalid version: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " / " + c.installed);
        m_server->set("/game_version_file.txt", {.body = c.body});
        bool result = false;
        const std::string failure =
            failure_of([&] { result = web_utils::is_last_game_version(c.installed); });
        // Messages carry details after the fixed beginning, so only that beginning is compared.
        // For an empty expectation this passes whatever happened, which is why the next check is
        // needed.
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(failure.empty(), c.failure.empty()) << failure;
        // When the call throws, the assignment never happens and the initial false remains,
        // matching the false given in the failing cases.
        EXPECT_EQ(result, c.expected);
    }
    // Takes the overload for integers. The server still holds the valid "42" from the last case,
    // so it is the zero itself that is refused.
    EXPECT_EQ(failure_of([] { (void)web_utils::is_last_game_version(0LL); }), "Invalid version: 0");
}

TEST_F(ServerFilesTest, PackListIsJsonWithSafeNames)
{
    // The version appears once as a number and once as text, and both must come back unchanged.
    // The extra braces around the patch make a list with one object, the shape the reader expects.
    const nlohmann::json good = {
        {"gamedir", {{"pack_md5", std::string(32, 'a')}, {"version", 42}}},
        {"pack_2",
         {{"pack_md5", std::string(32, 'b')},
          {"version", "42"},
          {"patches", {{{"from_to", "41to42"}, {"src_pack_md5", std::string(32, 'c')}}}}}}};
    m_server->set("/packs_info.json", {.body = good.dump()});
    EXPECT_EQ(web_utils::get_packs_info(), good);
    // Names that only resemble devices, and one label given twice, are the server's to use.
    const nlohmann::json near_devices = {
        {"console", {{"pack_md5", std::string(32, 'a')}}},
        {"com10", {{"pack_md5", std::string(32, 'a')}}},
        {"nul_", {{"pack_md5", std::string(32, 'a')}}},
        {"lpt",
         {{"pack_md5", std::string(32, 'a')},
          {"patches",
           {{{"from_to", "1to2"}, {"src_pack_md5", std::string(32, 'c')}},
            {{"from_to", "1to2"}, {"src_pack_md5", std::string(32, 'c')}}}}}}};
    m_server->set("/packs_info.json", {.body = near_devices.dump()});
    EXPECT_EQ(web_utils::get_packs_info(), near_devices);

    struct Case
    {
        std::string body;
        std::string failure;
    };
    // Covers broken JSON, path parts and spaces in names, and labels that lack the "to" form or
    // are not text. Device names are refused in any letter case. Of "World" and "world" the second
    // is reported, being the one that clashes with a name already seen.
    const std::vector<Case> cases = {
        {"{not json", "Invalid response format. JSONDecodeError: "},
        {R"({"../evil": {"pack_md5": "x"}})", "Invalid pack name: \"../evil\""},
        {R"({"a b": {}})", "Invalid pack name: "},
        {R"({"pack": {"patches": [{"from_to": "../../x"}]}})", "Invalid patch label: "},
        {R"({"pack": {"patches": [{"from_to": "1_2"}]}})", "Invalid patch label: "},
        {R"({"pack": {"patches": [{"from_to": 12}]}})", "Invalid patch label: "},
        // Names Windows takes for devices, or two spellings of one file there.
        {R"({"NUL": {}})", "Invalid pack name: \"NUL\""},
        {R"({"com1": {}})", "Invalid pack name: \"com1\""},
        {R"({"Lpt9": {}})", "Invalid pack name: \"Lpt9\""},
        {R"({"aux": {}, "world": {}})", "Invalid pack name: \"aux\""},
        {R"({"World": {}, "world": {}})", "Invalid pack name: \"world\""},
        {R"({"pack": {"patches": [{"from_to": "1to2"}, {"from_to": "1TO2"}]}})", "Invalid patch label: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_server->set("/packs_info.json", {.body = c.body});
        const std::string failure = failure_of([] { (void)web_utils::get_packs_info(); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
}

TEST_F(ServerFilesTest, NewsList)
{
    // The address comes from the site address given in the constructor, not from the update server
    // setting.
    EXPECT_EQ(m_urls->NEWS_URL, m_server->base_url() + "launcher_news/en");
    const nlohmann::json items = {{{"title", "One"}}, {{"title", "Two"}}};
    m_server->set("/launcher_news/en", {.body = nlohmann::json{{"news", items}}.dump()});
    EXPECT_EQ(web_utils::get_news_list(), items);
    m_server->set("/launcher_news/en", {.body = R"({"other": 1})"});
    // An object without a news entry counts as an empty list, whereas an array at the top level,
    // tested next, is a failure.
    EXPECT_EQ(web_utils::get_news_list(), nlohmann::json::array());
    m_server->set("/launcher_news/en", {.body = R"([{"title": "One"}])"});
    EXPECT_NE(failure_of([] { (void)web_utils::get_news_list(); }), "");
    m_server->set("/launcher_news/en", {.body = "<html>"});
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(failure_of([] {
                  (void)web_utils::get_news_list();
              }).rfind("Invalid response format. JSONDecodeError: ", 0),
              0u);
}

TEST_F(ServerFilesTest, DeeplyNestedDocumentsAreRefusedAndQuotedOnlyByTheirBeginning)
{
    // The brackets balance, for example nested(3) is "[[[]]]", so the text is valid JSON and only
    // its depth can be the reason for refusal.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deep = nested(200000);
    struct Case
    {
        std::string path;
        std::string body;
        std::function<void()> read;
    };
    // Puts the nesting at the top, inside a patch label, as the news list and inside a news item.
    // Even in the label the decoding error must come first, not the label error, which shows that
    // depth is checked before content.
    const std::vector<Case> cases = {
        {"/packs_info.json", deep, [] { (void)web_utils::get_packs_info(); }},
        {"/packs_info.json", R"({"pack": {"patches": [{"from_to": )" + deep + "}]}}",
         [] { (void)web_utils::get_packs_info(); }},
        {"/launcher_news/en", R"({"news": )" + deep + "}", [] { (void)web_utils::get_news_list(); }},
        {"/launcher_news/en", R"({"news": [{"title": )" + deep + "}]}",
         [] { (void)web_utils::get_news_list(); }},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, as a whole body has some 400000.
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
        m_server->set(c.path, {.body = c.body});
        EXPECT_EQ(failure_of(c.read).rfind("Invalid response format. JSONDecodeError: ", 0), 0u);
    }
    // As deep as our documents may go is still read.
    m_server->set("/launcher_news/en", {.body = R"({"news": )" + nested(common::MAX_JSON_DEPTH - 1) + "}"});
    EXPECT_EQ(web_utils::get_news_list().size(), 1u);

    // A long text the server sends is quoted by its first bytes only.
    const std::string huge(1 << 20, '7');
    m_server->set("/launcher/launcher_version_file.txt", {.body = huge});
    m_server->set("/game_version_file.txt", {.body = huge + "x"});
    m_server->set("/packs_info.json",
                  {.body = R"({"pack": {"patches": [{"from_to": [")" + huge + R"("]}]}})"});
    EXPECT_FALSE(web_utils::is_last_launcher_version());
    EXPECT_NE(failure_of([] { (void)web_utils::is_last_game_version(42LL); }), "");
    const std::string label_failure = failure_of([] { (void)web_utils::get_packs_info(); });
    EXPECT_EQ(label_failure.rfind("Invalid patch label: ", 0), 0u);
    // The limit leaves room for the fixed beginning of the message beside one excerpt.
    EXPECT_LT(label_failure.size(), 2 * common::EXCERPT_BYTES);
    // Goes through the whole log of the test, including the lines written for the nested documents
    // above.
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 4 * common::EXCERPT_BYTES) << line.substr(0, 100);
}

TEST_F(ServerFilesTest, VersionAndPackListAreReadOverVerifiedConnectionsOnly)
{
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    // This body would be a matching answer for version 42, so the failure expected below can come
    // only from the certificate.
    rogue->set("/game_version_file.txt", {.body = "42"});
    rogue->set("/packs_info.json", {.body = R"({"gamedir": {"pack_md5": "x"}})"});
    // The player accepted an unverified certificate: other files follow that choice, these do not.
    m_urls->verify_ssl = false;
    m_urls->GAME_VERSION_URL = rogue->base_url() + "game_version_file.txt";
    m_urls->GAME_COMPLETENESS_URL = rogue->base_url() + "packs_info.json";
    // The text for a certificate failure must appear although the shared flag is off, which shows
    // that the flag is not consulted for these two addresses.
    EXPECT_EQ(failure_of([] { (void)web_utils::is_last_game_version(42LL); }), "Invalid response: -1");
    EXPECT_EQ(failure_of([] { (void)web_utils::get_packs_info(); }), "Invalid response: -1");
}
