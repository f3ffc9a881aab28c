// The external address lookup through the echo services.
#include "core/web/external_ip.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tw;
using namespace tw::test;

namespace {

// Five paths on one fixture server act as five separate echo services, so its request count is the
// number of services asked.
const std::vector<std::string> PATHS = {"/ip1", "/ip2", "/ip3", "/ip4", "/ip5"};

class ExternalIpTest : public WebTest
{
protected:
    ExternalIpTest()
    {
        // The base address already ends in a slash, so the leading one of each path is dropped:
        // "/ip1" is appended as "ip1".
        nlohmann::json services = nlohmann::json::array();
        for (const auto& path : PATHS)
            services.push_back(m_echo->base_url() + path.substr(1));
        make_urls(nlohmann::json{{"echo_services", services}}.dump());
    }
    // Replies are dealt out in turn and repeat when there are fewer than five. One reply therefore
    // serves every path, while five give each path its own. The list must not be empty, since its
    // size is the divisor.
    void answer_everywhere(const std::vector<tw::test::Reply>& replies)
    {
        for (size_t i = 0; i < PATHS.size(); ++i)
            m_echo->set(PATHS[i], replies[i % replies.size()]);
    }

    std::unique_ptr<FixtureServer> m_echo = FixtureServer::http();
};

} // namespace

TEST_F(ExternalIpTest, AddressWithLineBreakIsStoredAndNeverAskedAgain)
{
    // Every service gives the same answer, so the result does not depend on which is asked first.
    // One valid answer ends the lookup after a single request.
    answer_everywhere({{.body = "10.1.2.3\n"}});
    web_utils::check_request_access();
    EXPECT_EQ(m_urls->ip.load(), "10.1.2.3");
    EXPECT_EQ(m_echo->requests().size(), 1u);
    EXPECT_FALSE(m_echo->requests()[0].has_header("pragma"));
    web_utils::check_request_access();
    EXPECT_EQ(m_echo->requests().size(), 1u);
    EXPECT_EQ(count(log_text(), "check_request_access: 10.1.2.3\n"), 2u);
}

TEST_F(ExternalIpTest, InvalidAnswersAreRejectedAndTheNextServiceIsAsked)
{
    // In order: an IPv6 address, an address buried in a page, a last number above 255, only three
    // numbers, and a valid address under an error status.
    const std::vector<tw::test::Reply> invalid = {{.body = "2001:db8::1"},
                                                  {.body = "<html><body>1.2.3.4</body></html>"},
                                                  {.body = "1.2.3.256"},
                                                  {.body = "1.2.3"},
                                                  {.status = 500, .body = "1.2.3.4"}};
    answer_everywhere(invalid);
    web_utils::check_request_access();
    EXPECT_EQ(m_urls->ip.load(), "");
    EXPECT_EQ(m_echo->requests().size(), 5u);
    const std::string log = log_text();
    for (const char* text : {"2001:db8::1", "<html><body>1.2.3.4</body></html>", "1.2.3.256", "1.2.3"})
        EXPECT_EQ(count(log, std::string("request_access. Invalid: ") + text + "\n"), 1u) << text;
    EXPECT_EQ(count(log, "request_access. Failed: Error status_code: "), 1u);
    EXPECT_EQ(count(log, "check_request_access: \n"), 1u);

    // Still unknown: the next call asks every service again, and one good answer among bad ones wins.
    m_echo->set("/ip4", {.body = " 192.168.0.1\r\n"});
    // The bounds leave the order of the services open: the good one may be asked first, giving 5 +
    // 1 requests in total, or last, giving 5 + 5. The blanks and line break around its address are
    // trimmed.
    web_utils::check_request_access();
    EXPECT_EQ(m_urls->ip.load(), "192.168.0.1");
    EXPECT_GT(m_echo->requests().size(), 5u);
    EXPECT_LE(m_echo->requests().size(), 10u);
}

TEST_F(ExternalIpTest, UnreachableServicesLeaveTheAddressEmpty)
{
    m_echo->stop();
    web_utils::check_request_access();
    EXPECT_EQ(m_urls->ip.load(), "");
    EXPECT_EQ(count(log_text(), "request_access. Failed: "), 5u);
}
