// What the dev server's servers answer; each adds its routes to a server before it starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace tw::devserver {

class FaultTable;

// GET and HEAD of every file below `tree`, with byte ranges. Paths below one of `lacking` (relative to
// the tree, e.g. "binaries/patches/") answer 404, as a CDN that lacks those files would. `faults`, when
// given, bends the answers its rules name for the server called `name` ("server" or "cdn").
void add_file_routes(httplib::Server& server, const std::filesystem::path& tree,
                     std::vector<std::string> lacking = {}, FaultTable* faults = nullptr,
                     std::string name = {});

// The news list at "/launcher_news/<language>" and a small page at every other path of the site.
void add_news_routes(httplib::Server& server, std::string news_document);

// The news document read from `file`, or, when `file` is empty, three items linking to `site_url`.
// Throws std::runtime_error when the file cannot be read or is not a JSON object.
std::string load_news_document(const std::filesystem::path& file, const std::string& site_url);

// The statistics server: POST "/save_log" (the query "comp_id", the log as body) and POST "/save" (a
// JSON object) are stored in `reports_dir`, one numbered file each, and answered "saved".
void add_report_routes(httplib::Server& server, const std::filesystem::path& reports_dir);

// Every GET path answers the caller's IPv4 address.
void add_echo_routes(httplib::Server& server);

} // namespace tw::devserver
