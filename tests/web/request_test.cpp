// The request layer against real TLS servers on loopback.
#include "core/http/request.h"
#include "web/web_test_env.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using web_utils::RequestOptions;
using web_utils::Response;

namespace {

// The server is a default member initializer, so it is already listening when the constructor body
// builds the URL map. GoogleTest makes a new fixture for each test, so request counts start at
// zero while process-wide counters do not.
class RequestTest : public WebTest
{
protected:
    RequestTest() { make_urls(); }
    std::unique_ptr<FixtureServer> m_server = FixtureServer::https(pki());
};

// Puts a failure into angle brackets instead of reading an empty result, so a failed request shows
// up as a readable mismatch in EXPECT_EQ.
std::string body_of(web_utils::RequestResult<Response>& result)
{
    return result ? result->content() : "<" + result.describe() + ">";
}

} // namespace

// No reply is registered for the path, so the server answers 404. Pauses lie between attempts and
// none follows the last one, hence three requests but two pauses.
TEST_F(RequestTest, NotFoundOnEveryAttemptGivesNoValueAfterThreeAttemptsAndTwoPauses)
{
    const std::string url = m_server->base_url() + "missing.txt";
    // The counter keeps running across calls, so tests compare the difference from a value read
    // just before the request.
    const auto pauses = web_utils::pauses_taken();
    auto result = web_utils::get_request(url);
    EXPECT_TRUE(result.is_none());
    EXPECT_EQ(m_server->requests_for("/missing.txt").size(), 3u);
    EXPECT_EQ(web_utils::pauses_taken() - pauses, 2u);
    const std::string log = log_text();
    // The trailing newline pins the end of the message. This line appears once per attempt, while
    // the closing message about retries appears once per call.
    EXPECT_EQ(count(log, "[ERROR]\tException: Error status_code: " + url + " 404\n"), 3u) << log;
    EXPECT_EQ(count(log, "Max retries exceeded"), 1u);
    EXPECT_NE(log.find("get_request: url=" + url + ", attempts=3, stream=False, verify_ssl=True"),
              std::string::npos);
    // Failed attempts must leave the shared flag alone, or later requests would go out unverified.
    EXPECT_TRUE(m_urls->verify_ssl);
}

// A certificate failure is final: it gives its own kind of result, takes no pause and logs a
// single error, where a 404 would use up all three attempts.
TEST_F(RequestTest, FailedSecureConnectionEndsAtOnceWithMinusOne)
{
    struct Case
    {
        FixtureServer::Cert cert;
        const char* name;
    };
    for (const Case& c : {Case{FixtureServer::Cert::Untrusted, "untrusted CA"},
                          Case{FixtureServer::Cert::WrongHost, "wrong host"}}) {
        SCOPED_TRACE(c.name);
        // The certificate is chosen when the server is created, so each case needs a server of its
        // own.
        auto server = FixtureServer::https(pki(), c.cert);
        server->set("/file.txt", {.body = "x"});
        const auto pauses = web_utils::pauses_taken();
        // The log grows across both cases. Remembering its length lets the checks below look only
        // at what this case added.
        const std::string before = log_text();
        auto result = web_utils::get_request(server->base_url() + "file.txt");
        EXPECT_TRUE(result.is_ssl_failure());
        EXPECT_EQ(web_utils::pauses_taken(), pauses);
        const std::string added = log_text().substr(before.size());
        EXPECT_EQ(count(added, "[ERROR]\tSSLError: "), 1u) << added;
        EXPECT_EQ(count(added, "Max retries exceeded"), 0u);
        // The handshake fails before any HTTP is sent, so the registered reply is never asked for.
        EXPECT_TRUE(server->requests().empty());
        EXPECT_TRUE(m_urls->verify_ssl);
    }
}

// With n attempts there are at most n - 1 pauses, so a single attempt must fail without waiting.
TEST_F(RequestTest, OneAttemptFailsWithoutPause)
{
    m_server->set("/busy", {.status = 500});
    const auto pauses = web_utils::pauses_taken();
    auto result = web_utils::get_request(m_server->base_url() + "busy", {.num_attempt = 1});
    EXPECT_TRUE(result.is_none());
    EXPECT_EQ(web_utils::pauses_taken(), pauses);
    EXPECT_EQ(m_server->requests().size(), 1u);
}

TEST_F(RequestTest, StreamedRequestsSendOnlyKeepAlive)
{
    // The body is larger than two chunks: 2 x 102400 = 204800 leaves 95200 bytes, so the consumer
    // below needs at least three reads to get everything.
    m_server->set("/file.bin", {.body = std::string(300000, 'b')});
    auto plain = web_utils::get_request(m_server->base_url() + "file.bin");
    ASSERT_TRUE(plain);
    std::string streamed_body;
    // The consumer receives the response while the body is still to be read, and what it returns
    // becomes the value of the result.
    auto streamed =
        web_utils::get_request(m_server->base_url() + "file.bin", {.stream = true}, [&](Response& response) {
            // An empty chunk marks the end of the body. A chunk may be shorter than asked for, so
            // a short one must not end the loop.
            for (std::string chunk = response.read_chunk(102400); !chunk.empty();
                 chunk = response.read_chunk(102400)) {
                EXPECT_LE(chunk.size(), 102400u);
                streamed_body += chunk;
            }
            return true;
        });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed_body, std::string(300000, 'b'));

    const auto requests = m_server->requests();
    // The indexes below rely on arrival order, plain request first and streamed one second. ASSERT
    // stops the test before a missing entry could be read.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_EQ(request.header("connection"), "keep-alive");
    // The no-cache pair belongs to the plain request only, while both kinds keep the connection
    // alive.
    EXPECT_EQ(requests[0].header("pragma"), "no-cache");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
    EXPECT_FALSE(requests[1].has_header("pragma"));
    EXPECT_FALSE(requests[1].has_header("cache-control"));
}

// An exception from the consumer counts as a failed attempt, so the request is sent again and the
// consumer must cope with being called more than once.
TEST_F(RequestTest, ConsumerFailingOnceIsRetriedAfterOnePause)
{
    m_server->set("/n.txt", {.body = "7"});
    int calls = 0;
    const auto pauses = web_utils::pauses_taken();
    // The counter is captured by reference and so survives the retry: call 1 throws, call 2 turns
    // "7" into 7, and that number is the result.
    auto result = web_utils::get_request(m_server->base_url() + "n.txt", {}, [&](Response& response) {
        if (++calls == 1)
            throw std::runtime_error("consumer refused");
        return std::stoi(response.content());
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(web_utils::pauses_taken() - pauses, 1u);
    // The tab before "Exception" matters: it keeps a "RequestException" line, used for transport
    // faults, from being counted here.
    EXPECT_EQ(count(log_text(), "[ERROR]\tException: consumer refused\n"), 1u);
}

TEST_F(RequestTest, TransportFaultsAreRequestExceptions)
{
    // The reply is held back for 4000 ms, well past the time-out passed with the request below.
    m_server->set("/stall", {.body = "late", .stall_ms = 4000});
    m_server->set("/drop", {.body = std::string(200000, 'd'), .drop_mid_body = true});
    struct Case
    {
        const char* name;
        std::string url;
        bool stream;
    };
    // The two drop cases differ only in streaming. Without it the body is read before the consumer
    // is called, so the fault comes first; with it the consumer is already running when its read
    // fails.
    const std::vector<Case> cases = {
        {"silence past the time-out", m_server->base_url() + "stall", false},
        {"connection dropped mid-body", m_server->base_url() + "drop", false},
        {"connection dropped while the consumer reads", m_server->base_url() + "drop", true},
        {"connection refused", closed_url() + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = log_text();
        bool consumer_ran = false;
        // One attempt per case keeps the expected log at exactly one error line and avoids retry
        // pauses.
        auto result = web_utils::get_request(c.url, {.num_attempt = 1, .stream = c.stream, .timeout = 1},
                                             [&](Response& response) {
                                                 consumer_ran = true;
                                                 return response.content().size();
                                             });
        EXPECT_TRUE(result.is_none());
        const std::string added = log_text().substr(before.size());
        EXPECT_EQ(count(added, "[ERROR]\tRequestException: "), 1u) << added;
        // Only the streamed case reaches the consumer, and the fault raised inside it is still
        // logged as a transport error.
        EXPECT_EQ(consumer_ran, c.stream);
    }
}

TEST_F(RequestTest, AnswersThatAreNotPlainStillArrive)
{
    m_server->set("/chunked", {.body = "no length", .omit_content_length = true});
    m_server->set("/moved", {.redirect_to = m_server->base_url() + "target"});
    m_server->set("/target", {.body = "arrived"});
    auto chunked = web_utils::get_request(m_server->base_url() + "chunked");
    EXPECT_EQ(body_of(chunked), "no length");
    // A missing header gives no value, which is how a caller can tell that the length is unknown.
    EXPECT_FALSE(chunked->header("Content-Length"));
    auto moved = web_utils::get_request(m_server->base_url() + "moved");
    EXPECT_EQ(body_of(moved), "arrived");
    // After a redirect the response reports the address that finally answered, not the one asked
    // for.
    EXPECT_EQ(moved->url(), m_server->base_url() + "target");
}

TEST_F(RequestTest, SwitchedOffVerificationAcceptsAnyCertificateExceptWhereVerificationIsDemanded)
{
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    rogue->set("/file.txt", {.body = "from rogue"});
    const std::string url = rogue->base_url() + "file.txt";
    // The flag lives in the shared URL map and is read by later requests, so switching it off here
    // affects the relaxed call without any option being passed.
    m_urls->verify_ssl = false;

    auto relaxed = web_utils::get_request(url);
    EXPECT_EQ(body_of(relaxed), "from rogue");
    // The per-request option outranks the shared flag: the same address that has just answered is
    // now refused.
    auto demanded = web_utils::get_request(url, {.always_verify = true});
    EXPECT_TRUE(demanded.is_ssl_failure());
    EXPECT_THROW(
        {
            try {
                (void)web_utils::_get_request(url, true);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid response: -1");
                // The inner handler checks the text and then rethrows. Without this, EXPECT_THROW
                // would see no exception and report a failure.
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(RequestTest, PlainGetFailsWithInvalidResponse)
{
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    struct Case
    {
        std::string url;
        std::string message;
        size_t attempts_logged;
        const char* attempt_line;
    };
    // The two kinds of failure end in different texts and costs: a refused connection is tried
    // three times and gives "None", a certificate failure is tried once and gives "-1".
    const std::vector<Case> cases = {
        {closed_url() + "x", "Invalid response: None", 3, "RequestException: "},
        {rogue->base_url() + "x", "Invalid response: -1", 1, "SSLError: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string before = log_text();
        try {
            (void)web_utils::_get_request(c.url);
            // Reached only if the call returns. Without it a missing exception would skip the
            // message check unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(count(log_text().substr(before.size()), c.attempt_line), c.attempts_logged);
    }
}

TEST_F(RequestTest, RequestsWithoutUrlMapVerify)
{
    // With no URL map there is no flag to consult, and the request must then fall back to
    // verifying.
    m_urls.reset();
    auto rogue = FixtureServer::https(pki(), FixtureServer::Cert::Untrusted);
    EXPECT_TRUE(web_utils::get_request(rogue->base_url()).is_ssl_failure());
}
