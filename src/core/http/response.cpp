// The answer object of the request layer.
#include "core/http/response.h"

#include "core/common/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tw::web_utils {

// Holds one answer whose body is either a complete string or a source still delivering it, and
// hands it out in pieces or whole. content() drains the source into m_body and drops it, and the
// text and JSON forms go through content(), so from then on the body comes from memory. Bytes
// already taken with read_chunk() are missing from what content() returns.
bool Response::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

Response::Response(long status_code, std::string url, Headers headers, std::string body)
    : m_status_code(status_code), m_url(std::move(url)), m_headers(std::move(headers)),
      m_body(std::move(body))
{}

Response::Response(long status_code, std::string url, Headers headers, std::unique_ptr<BodySource> stream)
    : m_status_code(status_code), m_url(std::move(url)), m_headers(std::move(headers)),
      m_stream(std::move(stream))
{}

Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::optional<std::string> Response::header(std::string_view name) const
{
    const auto found = m_headers.find(std::string(name));
    if (found == m_headers.end())
        return std::nullopt;
    return found->second;
}

std::string Response::read_chunk(std::size_t max_bytes)
{
    if (m_stream)
        return m_stream->read(max_bytes);
    const std::size_t length = std::min(max_bytes, m_body.size());
    // The chunk is cut off the front of the stored body: 10 bytes read with a limit of 4 come out
    // as 4, 4, 2 and then empty.
    std::string chunk = m_body.substr(0, length);
    m_body.erase(0, length);
    return chunk;
}

const std::string& Response::content()
{
    if (m_stream) {
        // An empty chunk marks the end. If read() throws, the source stays attached and m_body
        // keeps what had arrived.
        for (std::string chunk = m_stream->read(65536); !chunk.empty(); chunk = m_stream->read(65536))
            m_body += chunk;
        m_stream.reset();
    }
    return m_body;
}

std::string Response::stripped_text()
{
    return strip(content());
}

nlohmann::json Response::json()
{
    return common::parse_json(content());
}

std::string strip(std::string_view text)
{
    // The cast matters because std::isspace is undefined for negative values, which bytes above
    // 127 have where char is signed.
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace tw::web_utils
