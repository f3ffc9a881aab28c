// Static files streamed from disk, so archives of any size cost no memory per request.
#include "routes.h"

#include "test_faults/faults.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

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

// The faults that answer without the file: true when the answer is complete.
bool answer_fault(const FaultRule& fault, const httplib::Request& request, httplib::Response& response)
{
    using A = FaultRule::Action;
    switch (fault.action) {
    case A::Status:
        response.status = static_cast<int>(fault.value);
        response.set_content("fault: status " + std::to_string(fault.value) + "\n", "text/plain");
        return true;
    case A::RedirectHttp:
        // The same host and port, so nothing but the scheme differs.
        response.set_redirect("http://" + request.get_header_value("Host") + request.target, 302);
        return true;
    case A::Oversize:
        response.set_content_provider(static_cast<std::size_t>(fault.value), "application/octet-stream",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                          const std::string filler(std::min(length, SEND_CHUNK), ' ');
                                          return sink.write(filler.data(), filler.size());
                                      });
        return true;
    case A::Nested: {
        const auto levels = static_cast<std::size_t>(fault.value);
        response.set_content("{\"x\": " + std::string(levels, '[') + std::string(levels, ']') + "}",
                             "application/json");
        return true;
    }
    case A::Garbage:
        response.set_content(std::string("\x89\x00garbage{[\"not what was asked for\n", 35),
                             "application/octet-stream");
        return true;
    default:
        return false;
    }
}

// The byte range a single-range request names within a file of `size` bytes.
std::pair<std::size_t, std::size_t> asked_range(const httplib::Request& request, std::size_t size)
{
    const auto [first, last] = request.ranges.front();
    if (first < 0)
        return {size - std::min<std::size_t>(size, static_cast<std::size_t>(last)),
                std::min<std::size_t>(size, static_cast<std::size_t>(last))};
    const auto begin = std::min<std::size_t>(size, static_cast<std::size_t>(first));
    const auto end = last < 0 ? size : std::min<std::size_t>(size, static_cast<std::size_t>(last) + 1);
    return {begin, end > begin ? end - begin : 0};
}

// A file with its ranges, or as the fault bends the answer.
void serve_file(const fs::path& file, const std::optional<FaultRule>& fault, const httplib::Request& request,
                httplib::Response& response)
{
    using A = FaultRule::Action;
    std::error_code error;
    const auto size = static_cast<std::size_t>(fs::file_size(file, error));
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (error || !*stream) {
        response.status = 500;
        return;
    }
    const A action = fault ? fault->action : A::Archive;
    std::size_t announced = size;
    std::size_t shift = 0; // ranges=wrong: bytes served from this far before the asked ones
    if ((action == A::RangesIgnore || action == A::RangesWrong) && request.ranges.size() == 1) {
        const auto [offset, length] = asked_range(request, size);
        // httplib cuts the body to the request's ranges after the handler; without them it sends the
        // body as this handler sets it up. The request is the server's own object, not a constant.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (action == A::RangesWrong) {
            // Another range of the same length, named honestly in Content-Range: a server that sends
            // the wrong part of the file.
            const std::size_t wrong = offset == 0 ? std::min<std::size_t>(1, size) : 0;
            const std::size_t wrong_length = std::min(length, size - wrong);
            shift = wrong;
            announced = wrong_length;
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(wrong) + "-" +
                                                     std::to_string(wrong + wrong_length - 1) + "/" +
                                                     std::to_string(size));
        }
    } else if (action == A::Length) {
        announced =
            static_cast<std::size_t>(std::max<long long>(0, static_cast<long long>(size) + fault->value));
    }
    const long long drop_after = action == A::Drop ? fault->value : action == A::Stall ? fault->after : -1;
    const long long stall_seconds = action == A::Stall ? fault->value : 0;
    auto sent = std::make_shared<long long>(0);
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider(
        announced, content_type(file),
        [stream, size, shift, drop_after, stall_seconds, sent](std::size_t offset, std::size_t length,
                                                               httplib::DataSink& sink) {
            std::size_t want = std::min(length, SEND_CHUNK);
            if (drop_after >= 0) {
                if (*sent >= drop_after) {
                    // Hold the connection (a stall) or not (a drop), then close it mid-body.
                    for (long long tenth = 0; tenth < stall_seconds * 10 && sink.is_writable(); ++tenth)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return false;
                }
                want = std::min<std::size_t>(want, static_cast<std::size_t>(drop_after - *sent));
            }
            const std::size_t from = offset + shift;
            if (from >= size)
                return false; // a Content-Length beyond the file: the body ends short
            std::string buffer(std::min(want, size - from), '\0');
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(from));
            stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (stream->gcount() <= 0)
                return false;
            *sent += stream->gcount();
            return sink.write(buffer.data(), static_cast<std::size_t>(stream->gcount()));
        });
}

} // namespace

void add_file_routes(httplib::Server& server, const fs::path& tree, std::vector<std::string> lacking,
                     FaultTable* faults, std::string name)
{
    // httplib answers HEAD through the GET routes without a body, with the length the provider names.
    server.Get(".*", [tree = fs::absolute(tree), lacking = std::move(lacking), faults,
                      name = std::move(name)](const httplib::Request& request, httplib::Response& response) {
        const std::string relative =
            fs::path(request.path).relative_path().lexically_normal().generic_string();
        const auto fault = faults ? faults->take(name, request.method, relative) : std::nullopt;
        if (fault && answer_fault(*fault, request, response))
            return;
        // The launcher picks an update server by whether its root answers.
        if (request.path == "/") {
            response.set_content("Tarnwick update server\n", "text/plain");
            return;
        }
        auto file = is_lacking(request.path, lacking) ? std::nullopt : resolve(tree, request.path);
        if (!file) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        if (faults && relative == "packs_info.json") {
            if (auto changed = faults->packs_info_override()) {
                response.set_content(*changed, "application/json");
                return;
            }
        }
        if (fault && fault->action == FaultRule::Action::Archive)
            file = fault->archive;
        serve_file(*file, fault, request, response);
    });
}

} // namespace tw::devserver
