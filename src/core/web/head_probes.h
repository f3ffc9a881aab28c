// Where each archive of a download list lies (CDN first, then the update server) and how large it is.
#pragma once

#include <string>
#include <vector>

namespace tw::web_utils {

inline constexpr int HEAD_TIMEOUT = 5; // seconds for one probe

struct UrlAndSize
{
    std::string uri;            // as given: "binaries/" + entry + ".zip"
    std::string url;            // the absolute URL that answered
    std::string content_length; // its "Content-Length" text
};

// Probes every URI on the CDN at once, then the misses on the update server at once. Triples of the
// CDN come first, each group in input order. Throws "Max retries exceeded for head requests" when a
// file is found nowhere or the list is empty.
std::vector<UrlAndSize> get_urls_and_sizes(const std::vector<std::string>& file_uris, bool verify_ssl = true);

} // namespace tw::web_utils
