// Static files streamed from disk, so archives of any size cost no memory per request.
#include "routes.h"

#include <httplib.h>

#include <fstream>
#include <memory>
#include <optional>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t SEND_CHUNK = 256 * 1024;

std::string content_type(const fs::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".json")
        return "application/json";
    if (extension == ".txt")
        return "text/plain";
    if (extension == ".zip")
        return "application/zip";
    if (extension == ".torrent")
        return "application/x-bittorrent";
    return "application/octet-stream";
}

// The file a request path names inside the tree, or nothing for a path that leaves it or names no
// regular file.
std::optional<fs::path> resolve(const fs::path& tree, const std::string& request_path)
{
    const fs::path relative = fs::path(request_path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    const fs::path file = tree / relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

bool is_lacking(const std::string& request_path, const std::vector<std::string>& lacking)
{
    const std::string relative = fs::path(request_path).relative_path().lexically_normal().generic_string();
    for (const auto& prefix : lacking)
        if (relative.starts_with(prefix))
            return true;
    return false;
}

} // namespace

void add_file_routes(httplib::Server& server, const fs::path& tree, std::vector<std::string> lacking)
{
    // httplib answers HEAD through the GET routes without a body, with the length the provider names.
    server.Get(".*", [tree = fs::absolute(tree), lacking = std::move(lacking)](
                         const httplib::Request& request, httplib::Response& response) {
        // The launcher picks an update server by whether its root answers.
        if (request.path == "/") {
            response.set_content("Tarnwick update server\n", "text/plain");
            return;
        }
        const auto file = is_lacking(request.path, lacking) ? std::nullopt : resolve(tree, request.path);
        if (!file) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        std::error_code error;
        const auto size = static_cast<std::size_t>(fs::file_size(*file, error));
        auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
        if (error || !*stream) {
            response.status = 500;
            return;
        }
        response.set_header("Accept-Ranges", "bytes");
        response.set_content_provider(
            size, content_type(*file),
            [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string buffer(std::min(length, SEND_CHUNK), '\0');
                stream->clear();
                stream->seekg(static_cast<std::streamoff>(offset));
                stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                if (stream->gcount() <= 0)
                    return false;
                return sink.write(buffer.data(), static_cast<std::size_t>(stream->gcount()));
            });
    });
}

} // namespace tw::devserver
