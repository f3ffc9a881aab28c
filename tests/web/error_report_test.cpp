// Error reports to a statistics server on loopback.
#include "core/config/config.h"
#include "core/web/error_report.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tw;
using namespace tw::test;

namespace {

// Both servers are default member initializers, so they exist before the constructor body asks for
// their addresses. The base address ends in a slash, which is why "ip" is appended without one.
class ErrorReportTest : public WebTest
{
protected:
    ErrorReportTest()
    {
        m_echo->set("/ip", {.body = "10.9.8.7"});
        make_urls(nlohmann::json{{"statistics_url", m_statistics->base_url()},
                                 {"echo_services", {m_echo->base_url() + "ip"}}}
                      .dump());
    }
    // Reports arrive on two paths, the log itself on /save_log and the information text on /save.
    // Filtering by path tells which form was sent.
    std::vector<RecordedRequest> uploads(const std::string& path) const
    {
        return m_statistics->requests_for(path);
    }

    std::unique_ptr<FixtureServer> m_statistics = FixtureServer::http();
    std::unique_ptr<FixtureServer> m_echo = FixtureServer::http();
};

} // namespace

TEST_F(ErrorReportTest, DeliveredReportIsTheLastOfTheRun)
{
    // The body "saved" marks a report as delivered. The first call therefore sets is_log_sent, and
    // the second one neither uploads nor writes a log entry.
    m_statistics->set("/save_log", {.body = "saved"});
    web_utils::send_log("FAILED_SERVER_ACCESS", true, m_log_path);
    web_utils::send_log("Exception", true, m_log_path);

    const auto sent = uploads("/save_log");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(m_urls->is_log_sent);
    EXPECT_EQ(sent[0].method, "POST");
    ASSERT_TRUE(sent[0].params.count("comp_id"));
    const std::string comp_id = sent[0].params.at("comp_id");
    EXPECT_FALSE(comp_id.empty());
    // The uploaded log already holds the report's own entry, one record with its line breaks escaped.
    EXPECT_NE(sent[0].body.find("[CRITICAL]\tlog_info: " + comp_id + "\\nFAILED_SERVER_ACCESS\\nsys_info: "),
              std::string::npos);
    // The log may grow after the upload has been read from it, so only its beginning, as long as
    // the uploaded body, is compared.
    EXPECT_EQ(sent[0].body, log_text().substr(0, sent[0].body.size()));
    EXPECT_EQ(count(log_text(), "log_info: "), 1u);
    // One lookup for two calls: the suppressed second report does not ask for the external address
    // either.
    EXPECT_EQ(m_echo->requests().size(), 1u);
    EXPECT_TRUE(uploads("/save").empty());
}

TEST_F(ErrorReportTest, RefusedReportIsSentAgainByTheNextFailure)
{
    struct Case
    {
        tw::test::Reply reply;
        std::string logged;
    };
    // Delivery needs both a good status and the expected body. The first reply has only the good
    // status, the second only the right body, and each is refused with its own message.
    const std::vector<Case> cases = {
        {{.body = "not saved"}, "[ERROR]\tFailed post_request: Invalid content: 'not saved'\n"},
        {{.status = 500, .body = "saved"}, "[ERROR]\tFailed post_request: Error status_code: "},
    };
    size_t expected_uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        m_statistics->set("/save_log", c.reply);
        // The log keeps growing through the loop, so the earlier text is cut off and only lines of
        // the current round are counted.
        const std::string before = log_text();
        web_utils::send_log("Exception", true, m_log_path);
        // A refusal leaves the flag unset, so the next call uploads again: one upload after the
        // first round, two after the second.
        EXPECT_EQ(uploads("/save_log").size(), ++expected_uploads);
        EXPECT_FALSE(m_urls->is_log_sent);
        EXPECT_EQ(count(log_text().substr(before.size()), c.logged), 1u);
    }
}

TEST_F(ErrorReportTest, UnreadableLogSendsTheInformationText)
{
    m_statistics->set("/save", {.body = "saved"});
    // No file exists at this path, so there is no log to upload and the report goes to /save as
    // JSON instead.
    web_utils::send_log("MainException", true, m_dir / "no-such.log");

    EXPECT_TRUE(uploads("/save_log").empty());
    const auto sent = uploads("/save");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const auto report = nlohmann::json::parse(sent[0].body);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report.size(), 1u);
    const std::string info = report.begin().value().get<std::string>();
    // The expected text stops at "platform: " because what follows depends on the machine running
    // the test.
    const std::string expected_head = "ip: 10.9.8.7\nEXE_PATH: " + config::PATH().EXE_PATH.string() +
                                      "\nLAUNCHER_VERSION: 1.0.2.127\nplatform: ";
    EXPECT_EQ(info.substr(0, expected_head.size()), expected_head) << info;
    EXPECT_NE(info.find("\nMainException\nsys_info: "), std::string::npos) << info;
    EXPECT_TRUE(m_urls->is_log_sent);
}

TEST_F(ErrorReportTest, NonCriticalReportCarriesOnlyTheFailureText)
{
    m_statistics->set("/save_log", {.body = "saved"});
    try {
        throw std::runtime_error("probe went wrong");
    } catch (const std::exception&) {
        // The call has to stay inside the handler: no exception is passed to it, and the text
        // after "traceback: " is that of the exception being handled. With false as second
        // argument the entry is a warning and has no sys_info part.
        web_utils::send_log("HeadRequestException", false, m_log_path);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARNING]\tlog_info: "), std::string::npos);
    EXPECT_NE(log.find("\\nHeadRequestException\\ntraceback: probe went wrong\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sys_info"), std::string::npos);
    EXPECT_EQ(uploads("/save_log").size(), 1u);
}

TEST_F(ErrorReportTest, UnreachableStatisticsServerIsLoggedAndSwallowed)
{
    // With both servers down, the address lookup fails first and logs an empty address, then the
    // upload fails. Neither may throw out of send_log, and the single post error shows that no
    // second upload is tried.
    m_statistics->stop();
    m_echo->stop();
    web_utils::send_log("Exception", true, m_log_path);
    const std::string log = log_text();
    EXPECT_EQ(count(log, "[ERROR]\tFailed post_request: "), 1u);
    EXPECT_NE(log.find("check_request_access: \n"), std::string::npos);
    EXPECT_FALSE(m_urls->is_log_sent);
}
