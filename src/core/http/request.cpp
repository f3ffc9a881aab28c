// The attempt loop of the request layer on one libcurl easy handle per call.
#include "core/http/request.h"

#include "core/http/curl_support.h"
#include "core/http/web_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tw::web_utils {
namespace {

// Runs GET requests with retries and hands back a response or feeds it to a consumer.
// run_get_request sets up one easy handle and one Transfer, then calls attempt until it succeeds,
// meets a TLS failure or runs out of tries. The callbacks fill the Transfer; a plain request reads
// it after the transfer, while a streamed one drains it through StreamedBody as data arrives.
// Failures inside an attempt travel as AttemptFailure, whose kind decides between stopping and
// retrying. The pause counter and the certificate switch are shared by all requests in the
// process.
std::atomic<std::uint64_t> g_pauses{0};
// Null until use_certificate_switch is called. The flag is borrowed, so it must outlive the
// requests that read it.
std::atomic<const std::atomic<bool>*> g_verify_switch{nullptr};

// What one attempt learns from libcurl's callbacks.
struct Transfer
{
    Response::Headers headers;
    std::string body;
    bool body_started = false;
    std::uint64_t limit = 0; // bytes a body read whole may have; 0: no limit (streamed)
    bool too_large = false;
    char error[CURL_ERROR_SIZE] = {};

    // Clears what the previous attempt left, so that a retry does not append to an old body or
    // report an old error. The limit belongs to the whole call and stays.
    void reset()
    {
        headers.clear();
        body.clear();
        body_started = false;
        too_large = false;
        error[0] = '\0';
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each answer begins with a status line, which has no header of its own to store.
    if (line.substr(0, 5) == "HTTP/") {
        transfer->headers.clear(); // a redirect's headers give way to the next answer's
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->headers[std::string(line.substr(0, colon))] = strip(line.substr(colon + 1));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    // Tested before appending: with a limit of 10 and 8 bytes held, a piece of 2 fits and a piece
    // of 3 is refused. The body therefore never grows past the limit.
    if (transfer->limit != 0 && transfer->body.size() + size * count > transfer->limit) {
        transfer->too_large = true;
        return 0; // ends the transfer
    }
    transfer->body.append(data, size * count);
    // Stays true after read has drained the buffer, so it tells "has begun" apart from "has bytes
    // now".
    transfer->body_started = true;
    return size * count;
}

// A failed attempt; the message is what the log line carries.
struct AttemptFailure
{
    // Ssl ends the request loop at once; the other two are retried and differ only in their log
    // text.
    enum Kind
    {
        Ssl,
        Transport,
        Other
    } kind;
    std::string message;
};

// The body of a streamed answer, pulled from the multi handle as the consumer asks for it.
class StreamedBody final : public BodySource
{
public:
    StreamedBody(CURLM* multi, Transfer& transfer) : m_multi(multi), m_transfer(transfer) {}

    // Drives the transfer until the answer's body begins or the transfer ends.
    void wait_for_headers()
    {
        // An answer without a body never sets body_started, so the end of the transfer must stop
        // the loop as well.
        while (!m_transfer.body_started && !m_done)
            pump();
    }

    bool failed() const { return m_done && m_result != CURLE_OK; }
    CURLcode result() const { return m_result; }

    std::string read(std::size_t max_bytes) override
    {
        // Bytes already received are handed out before an error is raised, and an empty string
        // means a proper end. With 5 bytes buffered and max_bytes 2, the calls return 2, 2 and 1
        // bytes.
        while (m_transfer.body.empty() && !m_done)
            pump();
        if (!m_transfer.body.empty()) {
            const std::size_t length = std::min(max_bytes, m_transfer.body.size());
            std::string chunk = m_transfer.body.substr(0, length);
            m_transfer.body.erase(0, length);
            return chunk;
        }
        if (m_result != CURLE_OK)
            throw TransportError(detail::describe(m_result, m_transfer.error));
        return {};
    }

private:
    void pump()
    {
        int running = 0;
        // A failure of the multi handle itself brings no message for the transfer, so it is
        // recorded as a receive error and the waiting loops can end.
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            m_done = true;
            m_result = CURLE_RECV_ERROR;
            return;
        }
        int left = 0;
        // The outcome of the transfer appears only in this queue; curl_multi_perform does not
        // report it.
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                m_done = true;
                m_result = message->data.result;
            }
        }
        // Sleeps until there is socket activity, at most 1000 ms, which keeps the calling loops
        // from spinning.
        if (!m_done && running)
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }

    // Both are borrowed from run_get_request, so the body may be read only while that call is
    // running.
    CURLM* m_multi;
    Transfer& m_transfer;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
};

bool current_verify_ssl(const RequestOptions& options)
{
    // always_verify overrides the shared switch, and without a switch the checks stay on.
    if (options.always_verify)
        return true;
    const auto* verify_ssl = g_verify_switch.load();
    return verify_ssl ? verify_ssl->load() : true;
}

// One GET; throws AttemptFailure, or returns with `response_out` or the consumer's work done.
void attempt(CURL* easy, CURLM* multi, Transfer& transfer, const std::string& url,
             const RequestOptions& options, const std::function<void(Response&)>& consumer,
             std::optional<Response>* response_out)
{
    transfer.reset();
    detail::apply_tls(easy, current_verify_ssl(options));
    const auto fail_for = [&](CURLcode code) {
        // Checked first: a refusal by on_body reaches libcurl as a write error, which would
        // otherwise be logged as a transport failure.
        if (transfer.too_large)
            throw AttemptFailure{
                AttemptFailure::Other,
                fmt::format("Error body_size: {} is longer than {} bytes", url, MAX_BODY_BYTES)};
        const std::string text = detail::describe(code, transfer.error);
        throw AttemptFailure{detail::is_tls_failure(code) ? AttemptFailure::Ssl : AttemptFailure::Transport,
                             text};
    };
    const auto status_of = [&] {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return status;
    };
    const auto effective_url = [&] {
        char* answered = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &answered);
        // After redirects this is the address that answered. It is copied because libcurl owns the
        // text.
        return std::string(answered ? answered : url.c_str());
    };
    const auto check_status = [&](long status) {
        // Only 200 counts as success; a 204 or a 404 is a failed attempt and is retried like the
        // others.
        if (status != 200)
            throw AttemptFailure{AttemptFailure::Other, fmt::format("Error status_code: {} {}", url, status)};
    };
    // An exception from the consumer becomes a failed attempt, so the consumer may be called again
    // with a new response and must cope with starting over. TransportError is caught first to keep
    // its own kind.
    const auto run_consumer = [&](Response& response) {
        try {
            consumer(response);
        } catch (const TransportError& error) {
            throw AttemptFailure{AttemptFailure::Transport, error.what()};
        } catch (const std::exception& error) {
            throw AttemptFailure{AttemptFailure::Other, error.what()};
        }
    };

    if (!options.stream) {
        const CURLcode code = curl_easy_perform(easy);
        if (code != CURLE_OK)
            fail_for(code);
        const long status = status_of();
        check_status(status);
        // Moving out of the transfer is fine here: it is finished, and a further attempt resets it
        // first.
        Response response(status, effective_url(), std::move(transfer.headers), std::move(transfer.body));
        if (consumer)
            run_consumer(response);
        else
            response_out->emplace(std::move(response));
        return;
    }

    curl_multi_add_handle(multi, easy);
    // Removes the easy handle on every way out, exceptions included, so the next attempt can add
    // it again. Declared before the body and the response, it is destroyed after them.
    struct Detach
    {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, easy};
    auto body = std::make_unique<StreamedBody>(multi, transfer);
    body->wait_for_headers();
    // A transfer that broke after its body began is the consumer's to meet while it reads.
    if (body->failed() && !transfer.body_started)
        fail_for(body->result());
    // The status is known once the body begins, so a refused answer is dropped without reading the
    // rest.
    const long status = status_of();
    check_status(status);
    Response response(status, effective_url(), transfer.headers, std::move(body));
    if (consumer) {
        run_consumer(response);
        return;
    }
    // Without a consumer the content is fetched here, while the easy handle is still attached and
    // a broken transfer can still count as a failed attempt.
    try {
        (void)response.content();
    } catch (const TransportError& error) {
        throw AttemptFailure{AttemptFailure::Transport, error.what()};
    }
    response_out->emplace(std::move(response));
}

} // namespace

namespace detail {

LoopEnd run_get_request(const std::string& url, const RequestOptions& options,
                        const std::function<void(Response&)>& consumer, std::optional<Response>* response_out)
{
    log()->info("get_request: url={}, attempts={}, stream={}, verify_ssl={}", url, options.num_attempt,
                render(options.stream), render(current_verify_ssl(options)));

    // Declared before the easy handle so that it is destroyed after it: libcurl holds pointers to
    // this object and to its error buffer.
    Transfer transfer;
    // A streamed body is drained as it is read, so the size limit applies only to bodies gathered
    // whole.
    transfer.limit = options.stream ? 0 : MAX_BODY_BYTES;
    EasyHandle easy = make_easy();
    HeaderList headers(curl_slist_append(nullptr, "Connection: keep-alive"));
    if (!options.stream) {
        // The append returns the head of the list, so ownership is released for the call and taken
        // back with the result.
        headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
        headers.reset(curl_slist_append(headers.release(), "Cache-Control: no-cache"));
    }
    CURL* handle = easy.get();
    // The certificate switch is applied again before each attempt: the player may answer meanwhile.
    setup_transfer(handle, url, {.connect_timeout = options.timeout, .idle_timeout = options.timeout});
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // libcurl does not copy the list; it must live until the last attempt is over.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error);
    // Stays null for plain requests, which go through curl_easy_perform.
    MultiHandle multi(options.stream ? curl_multi_init() : nullptr);

    int attempts_left = options.num_attempt;
    while (true) {
        try {
            attempt(handle, multi.get(), transfer, url, options, consumer, response_out);
            return LoopEnd::Success;
        } catch (const AttemptFailure& failure) {
            // Returns with no retry and no pause, and the caller can tell this end from running
            // out of attempts.
            if (failure.kind == AttemptFailure::Ssl) {
                log()->error("SSLError: {}", failure.message);
                return LoopEnd::SslFailure;
            }
            if (failure.kind == AttemptFailure::Transport)
                log()->error("RequestException: {}", failure.message);
            else
                log()->error("Exception: {}", failure.message);
        }
        // Counted down after the attempt: num_attempt 3 gives up to three attempts with two pauses
        // between them, and 0 or less still gives one attempt.
        if (--attempts_left <= 0) {
            log()->error("Max retries exceeded");
            return LoopEnd::None;
        }
        // Counted before the sleep, so pauses_taken already includes a pause still going on.
        ++g_pauses;
        std::this_thread::sleep_for(std::chrono::seconds(SLEEP_TIME));
    }
}

} // namespace detail

RequestResult<Response> get_request(const std::string& url, const RequestOptions& options)
{
    std::optional<Response> response;
    // The empty consumer makes the loop store the answer in response.
    const auto end = detail::run_get_request(url, options, {}, &response);
    if (end == detail::LoopEnd::SslFailure)
        return RequestResult<Response>::ssl_failure();
    // An empty result stands for attempts used up, as distinct from ssl_failure.
    if (end == detail::LoopEnd::None || !response)
        return {};
    return RequestResult<Response>(std::move(*response));
}

// Turns either kind of failure into a std::runtime_error, for callers that want a response or an
// exception.
Response _get_request(const std::string& url, bool always_verify)
{
    RequestOptions options;
    options.always_verify = always_verify;
    auto result = get_request(url, options);
    if (!result)
        throw std::runtime_error(fmt::format("Invalid response: {}", result.describe()));
    return std::move(result.value());
}

// Keeps the pointer, not the value, so later changes of the flag reach requests already in their
// retry loop at their next attempt. Null brings back checks that are always on.
void use_certificate_switch(const std::atomic<bool>* verify_ssl)
{
    g_verify_switch.store(verify_ssl);
}

// A running total over all requests of the process; nothing here sets it back, so compare two
// readings to measure a span.
std::uint64_t pauses_taken()
{
    return g_pauses.load();
}

} // namespace tw::web_utils
