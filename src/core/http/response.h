// A status-200 answer of the request layer: status, headers and a body read whole or in chunks.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tw::web_utils {

// The client failed while the body was being read (connection dropped, silence past the time-out).
class TransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Source of a body that is still arriving; implemented by the request layer.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // Up to `max_bytes` more bytes; empty at the end of the body. Throws TransportError.
    virtual std::string read(std::size_t max_bytes) = 0;
};

class Response
{
public:
    struct CaseInsensitiveLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Headers = std::map<std::string, std::string, CaseInsensitiveLess>;

    Response(long status_code, std::string url, Headers headers, std::string body);
    Response(long status_code, std::string url, Headers headers, std::unique_ptr<BodySource> stream);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    long status_code() const { return m_status_code; }
    // The URL that answered, after redirects.
    const std::string& url() const { return m_url; }
    const Headers& headers() const { return m_headers; }
    // A header's value (name compared without letter case), or no value when it is absent.
    std::optional<std::string> header(std::string_view name) const;

    // The next chunk of a streamed body (at most `max_bytes`), empty at its end. Throws TransportError.
    std::string read_chunk(std::size_t max_bytes);
    // The whole body as bytes; a streamed body is read to its end first. Throws TransportError.
    const std::string& content();
    // The body as text with surrounding white space removed.
    std::string stripped_text();
    // The body parsed as JSON, nested at most common::MAX_JSON_DEPTH levels; throws
    // nlohmann::json::parse_error.
    nlohmann::json json();

private:
    long m_status_code;
    std::string m_url;
    Headers m_headers;
    std::string m_body;
    std::unique_ptr<BodySource> m_stream;
};

// Surrounding spaces, tabs and line breaks removed.
std::string strip(std::string_view text);

} // namespace tw::web_utils
