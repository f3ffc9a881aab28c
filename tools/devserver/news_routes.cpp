// The game's web site, as far as the launcher reads it: the news list, and pages for its links.
#include "routes.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::devserver {

// The parse only checks a given file. What is served is its own text, byte for byte, so formatting
// and key order survive. The contents of "news" are not checked.
std::string load_news_document(const std::filesystem::path& file, const std::string& site_url)
{
    if (file.empty()) {
        nlohmann::json news = nlohmann::json::array();
        const char* const titles[] = {"Season of the Tarn begins", "Patch notes: balance and fixes",
                                      "Weekend tournament results"};
        const char* const dates[] = {"15.12.2026", "08.12.2026", "01.12.2026"};
        // Newest first, with link numbers counting down: i = 0 gives "news/3", i = 2 gives
        // "news/1". `site_url` must end in a slash, as base_url() does.
        for (int i = 0; i < 3; ++i)
            news.push_back({{"title", titles[i]},
                            {"url", site_url + "news/" + std::to_string(3 - i)},
                            {"date", dates[i]}});
        return nlohmann::json{{"news", news}}.dump(2);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the news file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error("the news file " + file.string() + " is not JSON: " + error.what());
    }
    if (!parsed.is_object())
        throw std::runtime_error("the news file " + file.string() + " is not a JSON object");
    return text.str();
}

void add_news_routes(httplib::Server& server, std::string news_document)
{
    // One document for every language. The pattern takes lower-case letters only, so
    // "/launcher_news/pt-BR" gets the page below instead.
    server.Get("/launcher_news/[a-z]+",
               [news = std::move(news_document)](const httplib::Request&, httplib::Response& response) {
                   response.set_content(news, "application/json");
               });
    // Must be registered last: httplib tries the patterns in order and this one matches every
    // path, the news list included. It also answers the "news/3" links of the built-in items.
    server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("<!doctype html><title>Tarnwick</title><p>Tarnwick local site: " + request.path +
                                 "</p>\n",
                             "text/html");
    });
}

} // namespace tw::devserver
