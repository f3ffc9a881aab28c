// The statistics server: keeps every report it receives, so a run's failures can be read afterwards.
#include "routes.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

// Report files are numbered in arrival order; only safe characters of the caller's id reach the name.
fs::path next_report_path(const fs::path& dir, const std::string& kind, const std::string& comp_id)
{
    static std::atomic<int> counter{0};
    std::string safe_id;
    for (char c : comp_id.substr(0, 64))
        safe_id += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    char number[16];
    std::snprintf(number, sizeof number, "%04d", ++counter);
    return dir / (std::string(number) + "_" + kind + (safe_id.empty() ? "" : "_" + safe_id) +
                  (kind == "save" ? ".json" : ".log"));
}

void store(const fs::path& file, const std::string& body, httplib::Response& response)
{
    std::ofstream out(file, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
        response.status = 500;
        response.set_content("cannot store the report\n", "text/plain");
        return;
    }
    response.set_content("saved", "text/plain");
}

} // namespace

void add_report_routes(httplib::Server& server, const fs::path& reports_dir)
{
    fs::create_directories(reports_dir);
    server.Post("/save_log", [reports_dir](const httplib::Request& request, httplib::Response& response) {
        store(next_report_path(reports_dir, "save_log", request.get_param_value("comp_id")), request.body,
              response);
    });
    server.Post("/save", [reports_dir](const httplib::Request& request, httplib::Response& response) {
        store(next_report_path(reports_dir, "save", ""), request.body, response);
    });
}

} // namespace tw::devserver
