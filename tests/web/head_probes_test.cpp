// HEAD probes: the CDN first, the update server for the misses, one report per phase with failures.
#include "core/web/head_probes.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tw;
using namespace tw::test;

namespace {

// The two file servers speak HTTPS with certificates from the shared test PKI, while the
// statistics server uses plain HTTP. Each has its own request list, so a test can tell where a
// probe or a report went.
class HeadProbesTest : public WebTest
{
protected:
    HeadProbesTest()
    {
        // The statistics server refuses every report, so each report the probes file reaches it.
        m_statistics->set("/save_log", {.body = "not saved"});
        m_statistics->set("/save", {.body = "not saved"});
        // The echo list is empty, so a report's address lookup has no service to contact and adds
        // no requests or waiting to these tests.
        auto& urls = make_urls(nlohmann::json{{"default_cdn_url", m_cdn->base_url()},
                                              {"statistics_url", m_statistics->base_url()},
                                              {"echo_services", nlohmann::json::array()}}
                                   .dump());
        MemorySettings settings;
        // The update server is not part of the JSON above; its address is set separately, and
        // without it a CDN miss would have nowhere to go.
        urls.init_server(m_server->base_url(), settings);
    }
    // Reports of either form: the log, or the information text when this process's log is elsewhere.
    size_t reports() const { return m_statistics->requests().size(); }

    std::unique_ptr<FixtureServer> m_cdn = FixtureServer::https(pki());
    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
    std::unique_ptr<FixtureServer> m_statistics = FixtureServer::http();
};

} // namespace

TEST_F(HeadProbesTest, CdnFilesComeFirstAndMissesAreProbedOnTheServer)
{
    m_cdn->set("/binaries/packs/a.zip", {.body = std::string(1234, 'a')});
    m_server->set("/binaries/packs/b.zip", {.body = std::string(99, 'b')});
    // b.zip is requested first but comes back second: results from the CDN precede those from the
    // update server, whatever the order of the request. Callers must match results by uri, not by
    // position.
    const auto found = web_utils::get_urls_and_sizes({"binaries/packs/b.zip", "binaries/packs/a.zip"});

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].uri, "binaries/packs/a.zip");
    EXPECT_EQ(found[0].url, m_cdn->base_url() + "binaries/packs/a.zip");
    EXPECT_EQ(found[0].content_length, "1234");
    EXPECT_EQ(found[1].uri, "binaries/packs/b.zip");
    EXPECT_EQ(found[1].url, m_server->base_url() + "binaries/packs/b.zip");
    EXPECT_EQ(found[1].content_length, "99");

    // The CDN is asked for both files once, the update server only for the one the CDN lacks. The
    // single report belongs to the CDN phase; the server phase had no failure and files none.
    EXPECT_EQ(m_cdn->requests().size(), 2u);
    ASSERT_EQ(m_server->requests().size(), 1u);
    EXPECT_EQ(m_server->requests()[0].method, "HEAD");
    EXPECT_EQ(m_server->requests()[0].path, "/binaries/packs/b.zip");
    EXPECT_EQ(reports(), 1u);
    const std::string log = log_text();
    EXPECT_EQ(
        count(log, "Failed head_fetch: url=" + m_cdn->base_url() + "binaries/packs/b.zip, timeout=5 e="), 1u);
    EXPECT_NE(log.find("head_fetch: url=" + m_cdn->base_url() + "binaries/packs/a.zip, timeout=5\n"),
              std::string::npos);
    EXPECT_NE(log.find("Content-Length: 1234\n"), std::string::npos);
    EXPECT_NE(log.find("[WARNING]\tlog_info: "), std::string::npos);
}

TEST_F(HeadProbesTest, CdnAnswerWithoutLengthSendsTheProbeToTheServerWithoutReport)
{
    // A successful answer without a length is of no use for the size, yet it is no failure. The
    // file is looked up on the server, but nothing is logged as failed and no report is filed.
    m_cdn->set("/binaries/packs/a.zip", {.body = "abc", .omit_content_length = true});
    m_server->set("/binaries/packs/a.zip", {.body = "abc"});
    const auto found = web_utils::get_urls_and_sizes({"binaries/packs/a.zip"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, m_server->base_url() + "binaries/packs/a.zip");
    EXPECT_EQ(found[0].content_length, "3");
    EXPECT_EQ(reports(), 0u);
    EXPECT_EQ(count(log_text(), "Failed head_fetch"), 0u);
}

TEST_F(HeadProbesTest, FileFoundNowhereFailsTheCall)
{
    // One file is found and the other is on neither server. The call then throws instead of
    // returning the part it found, with a general message; the name of the missing file appears
    // only in the log.
    m_cdn->set("/binaries/packs/a.zip", {.body = "a"});
    try {
        (void)web_utils::get_urls_and_sizes({"binaries/packs/a.zip", "binaries/packs/gone.zip"});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Max retries exceeded for head requests");
    }
    EXPECT_EQ(m_server->requests().size(), 1u);
    // The missing file fails once on the CDN and once on the server, and each phase files its own
    // report.
    EXPECT_EQ(reports(), 2u);
    EXPECT_NE(log_text().find("Failed get_urls_and_sizes: File not found: binaries/packs/gone.zip"),
              std::string::npos);

    // An empty request is an error too, not an empty result.
    EXPECT_THROW((void)web_utils::get_urls_and_sizes({}), std::runtime_error);
}

// A report takes as long as the statistics server does. Filed while other probes still ran, it let their
// time limits pass unwatched and turned answers that had come into time-outs.
TEST_F(HeadProbesTest, ASlowReportDoesNotTurnTheOtherProbesIntoTimeouts)
{
    // The statistics server answers one second later than a probe's time limit, so a report sent
    // in the middle of a phase would outlast the probes still running. Both paths get the delay
    // because a report may take either form.
    m_statistics->set("/save_log", {.body = "saved", .stall_ms = (web_utils::HEAD_TIMEOUT + 1) * 1000});
    m_statistics->set("/save", {.body = "saved", .stall_ms = (web_utils::HEAD_TIMEOUT + 1) * 1000});
    // The missing file fails at once; the others answer while its report would be on its way.
    m_cdn->set("/binaries/packs/a.zip", {.body = std::string(10, 'a'), .stall_ms = 1000});
    m_cdn->set("/binaries/packs/b.zip", {.body = std::string(20, 'b'), .stall_ms = 1000});
    m_server->set("/binaries/packs/gone.zip", {.body = "g"});
    const auto found = web_utils::get_urls_and_sizes(
        {"binaries/packs/a.zip", "binaries/packs/b.zip", "binaries/packs/gone.zip"});

    // a.zip and b.zip exist only on the CDN. Had their probes timed out there, the server could
    // not have supplied them and the call would have thrown before reaching this line.
    ASSERT_EQ(found.size(), 3u) << log_text();
    EXPECT_EQ(found[0].url, m_cdn->base_url() + "binaries/packs/a.zip");
    EXPECT_EQ(found[0].content_length, "10");
    EXPECT_EQ(found[1].url, m_cdn->base_url() + "binaries/packs/b.zip");
    EXPECT_EQ(found[1].content_length, "20");
    EXPECT_EQ(found[2].url, m_server->base_url() + "binaries/packs/gone.zip");
    // The one failure is the CDN's miss for gone.zip; a timed-out probe would add another line.
    EXPECT_EQ(count(log_text(), "Failed head_fetch: url="), 1u) << log_text();
    EXPECT_EQ(reports(), 1u);
}

// Every failure of a phase goes into its one report.
TEST_F(HeadProbesTest, OneReportCarriesEveryFailedProbeOfAPhase)
{
    // Both files are missing from the CDN and present on the server, so the first phase has two
    // failures and the second has none.
    m_server->set("/binaries/packs/x.zip", {.body = "x"});
    m_server->set("/binaries/packs/y.zip", {.body = "yy"});
    const auto found = web_utils::get_urls_and_sizes({"binaries/packs/x.zip", "binaries/packs/y.zip"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(reports(), 1u);
    const std::string log = log_text();
    EXPECT_EQ(count(log, "Failed head_fetch: url="), 2u) << log;
    // The search for the two addresses starts at the report's entry, so that the separate failure
    // lines logged before it cannot satisfy the checks.
    const auto report = log.find("log_info: ");
    ASSERT_NE(report, std::string::npos) << log;
    EXPECT_NE(log.find(m_cdn->base_url() + "binaries/packs/x.zip: ", report), std::string::npos) << log;
    EXPECT_NE(log.find(m_cdn->base_url() + "binaries/packs/y.zip: ", report), std::string::npos) << log;
}
