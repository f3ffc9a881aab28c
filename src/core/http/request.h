// The blocking GET of the launcher: fixed attempts and pause, fixed headers, optional streaming into
// a consumer, and a distinct outcome for a secure connection that could not be verified.
#pragma once

#include "core/http/response.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tw::web_utils {

inline constexpr int SLEEP_TIME = 1;       // seconds of pause after a failed attempt
inline constexpr int MAX_NUM_ATTEMPT = 3;  // attempts of one request
inline constexpr int DEFAULT_TIMEOUT = 10; // seconds of silence that end an attempt
// A body read whole (every server file but the launcher download, which is streamed) may be this long
// at most: far above any real one (the pack list, news and torrent files are kilobytes to a few
// megabytes), so that a hostile server cannot make the launcher buffer without end.
inline constexpr std::uint64_t MAX_BODY_BYTES = 64ull * 1024 * 1024;

// The outcome of `get_request`: a value (the response, or the consumer's result), the failed secure
// connection (the launcher's "-1"), or no value when every attempt failed. Callers must look.
template <class T> class [[nodiscard]] RequestResult
{
public:
    RequestResult() = default;
    RequestResult(T value) : m_state(std::in_place_index<2>, std::move(value)) {}
    static RequestResult ssl_failure()
    {
        RequestResult result;
        result.m_state.template emplace<1>();
        return result;
    }

    bool has_value() const { return m_state.index() == 2; }
    bool is_ssl_failure() const { return m_state.index() == 1; }
    bool is_none() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() { return std::get<2>(m_state); }
    const T& value() const { return std::get<2>(m_state); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    // "None" or "-1" for the two failures; "<value>" otherwise.
    std::string describe() const { return is_none() ? "None" : is_ssl_failure() ? "-1" : "<value>"; }

private:
    std::variant<std::monostate, std::monostate, T> m_state;
};

struct RequestOptions
{
    int num_attempt = MAX_NUM_ATTEMPT;
    bool stream = false; // the consumer reads the body in chunks as it arrives
    int timeout = DEFAULT_TIMEOUT;
    // Check the certificate whatever `verify_ssl` says: for files that decide what lands on the
    // player's disk and is run.
    bool always_verify = false;
};

namespace detail {
enum class LoopEnd
{
    Success,
    SslFailure,
    None
};
// The attempt loop; `consumer` (may be empty) runs on each status-200 answer and may throw.
LoopEnd run_get_request(const std::string& url, const RequestOptions& options,
                        const std::function<void(Response&)>& consumer,
                        std::optional<Response>* response_out);
} // namespace detail

// GET without a consumer: the status-200 response (body read whole), -1 or no value.
RequestResult<Response> get_request(const std::string& url, const RequestOptions& options = {});

// GET with a consumer: its result for a status-200 answer, -1 or no value. A consumer that throws
// fails the attempt.
template <class Consumer>
auto get_request(const std::string& url, const RequestOptions& options, Consumer&& callback_func)
    -> RequestResult<std::invoke_result_t<Consumer&, Response&>>
{
    using T = std::invoke_result_t<Consumer&, Response&>;
    std::optional<T> result;
    const auto end = detail::run_get_request(
        url, options, [&](Response& response) { result.emplace(callback_func(response)); }, nullptr);
    if (end == detail::LoopEnd::SslFailure)
        return RequestResult<T>::ssl_failure();
    if (end == detail::LoopEnd::None || !result)
        return {};
    return RequestResult<T>(std::move(*result));
}

// `get_request` with every default; no value and -1 fail with "Invalid response: {}".
Response _get_request(const std::string& url, bool always_verify = false);

// The run-wide certificate switch the requests follow (the URL map's `verify_ssl`, which outlives
// them); checks stay on while none is given. Null removes it.
void use_certificate_switch(const std::atomic<bool>* verify_ssl);

// How many pauses between attempts this process has made (diagnostics and tests read it).
std::uint64_t pauses_taken();

} // namespace tw::web_utils
