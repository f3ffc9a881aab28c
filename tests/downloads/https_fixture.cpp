// The loopback HTTPS file server of the download tests, on cpp-httplib.
#include "downloads/https_fixture.h"

#include "support/process.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace {

// Serves files from memory over HTTPS on a loopback port, and lets a test steer and watch each
// transfer. Certificates come from the openssl program, run step by step with a throw on the first
// failure. A FileServer listens on its own thread; its request handlers and the test's control
// calls meet in one State, under one mutex and one condition variable. A GET is counted when its
// file is found and then sent in chunks, and a held path stalls past byte 0 until its gate opens
// or the server closes.
void openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_process(argv);
    if (result.exit_status != 0)
        throw std::runtime_error("openssl failed: " + result.err);
}

// The most that one provider call sends. The gate is checked between calls, so this is also what a
// held file lets through when read from its start.
constexpr std::size_t SEND_CHUNK = 256 * 1024;

} // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder)
{
    TestCertificates certificates{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto ca_key = (folder / "ca.key").string();
    const auto request = (folder / "server.csr").string();
    const auto extensions = folder / "san.cnf";
    {
        // The inner scope closes the stream, so the text is on disk before openssl reads it.
        std::ofstream out(extensions);
        // Clients that connect by IP address look for it in subjectAltName, so the common name
        // alone would not do.
        out << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    }
    // The CA comes first because it signs the server's request in the third step. -nodes leaves
    // the keys unencrypted, so no run stops to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             ca_key, "-out", certificates.ca_file.string(), "-days", "2", "-subj", "/CN=Tarnwick Test CA"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             certificates.key_file.string(), "-out", request, "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", request, "-CA", certificates.ca_file.string(), "-CAkey", ca_key,
             "-CAcreateserial", "-out", certificates.cert_file.string(), "-days", "2", "-extfile",
             extensions.string()});
    return certificates;
}

// The mutex guards the fields declared below it. The server, the thread and the port are set up in
// the constructor and not guarded.
struct FileServer::State
{
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Shared and constant, so a transfer under way keeps its bytes when put() replaces the entry.
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::map<std::string, std::string> head_lengths;
    std::set<std::string> held;
    bool ranges = true;
    std::map<std::string, int> gets;
    std::vector<std::string> order;
    bool closing = false;

    void handle(const httplib::Request& request, httplib::Response& response)
    {
        // Drops the leading slash: the request "/binaries/packs/a.zip" finds the key
        // "binaries/packs/a.zip".
        const std::string path = request.path.substr(1);
        std::shared_ptr<const std::string> content;
        bool use_ranges = true;
        {
            std::lock_guard lock(mutex);
            const auto found = files.find(path);
            if (found == files.end()) {
                // Leaves before the counting below, so a request for an unknown path appears in
                // neither gets nor order.
                response.status = 404;
                return;
            }
            content = found->second;
            use_ranges = ranges;
            // cpp-httplib sends HEAD requests to the GET handlers too. They are not counted, and a
            // path in head_lengths answers with that text in place of its real size.
            if (request.method == "HEAD") {
                if (const auto length = head_lengths.find(path); length != head_lengths.end()) {
                    response.set_header("Content-Length", length->second);
                    if (use_ranges)
                        response.set_header("Accept-Ranges", "bytes");
                    response.status = 200;
                    return;
                }
            } else {
                // Only the first GET of a path enters order; further ranged connections raise just
                // its count. Four requests for one file give a count of 4 and one entry.
                if (gets[path]++ == 0)
                    order.push_back(path);
                changed.notify_all();
            }
        }
        if (!use_ranges) {
            // Without a length the answer is chunked: no size, no ranges, as some servers answer.
            response.set_chunked_content_provider("application/zip", [content](std::size_t offset,
                                                                               httplib::DataSink& sink) {
                // The library calls again until done() is reported. This branch does not look at
                // held, so a gate has no effect with ranges off.
                if (offset >= content->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(content->data() + offset, std::min(content->size() - offset, SEND_CHUNK));
            });
            return;
        }
        response.set_header("Accept-Ranges", "bytes");
        response.set_content_provider(
            content->size(), "application/zip",
            [this, path, content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset > 0) {
                    // A held file sends its first chunk, so that its download is seen to have begun.
                    std::unique_lock lock(mutex);
                    // For a ranged request the offset counts from the start of the file, so a
                    // range that begins later waits here before it sends anything. Returning false
                    // on closing breaks off the transfer and frees the worker.
                    changed.wait(lock, [&] { return closing || !held.contains(path); });
                    if (closing)
                        return false;
                }
                const std::size_t size = std::min(length, SEND_CHUNK);
                return sink.write(content->data() + offset, size);
            });
    }
};

FileServer::FileServer(const TestCertificates& certificates) : m_state(std::make_shared<State>())
{
    m_state->server =
        std::make_unique<httplib::SSLServer>(certificates.cert_file.c_str(), certificates.key_file.c_str());
    // Several files with several connections each: more than the library's default pool.
    m_state->server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    m_state->server->set_keep_alive_max_count(1000);
    // The handlers take a plain pointer: State owns the server and the server owns the handlers,
    // so a shared one would form a cycle and keep State alive for good.
    State* state = m_state.get();
    m_state->server->Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    });
    // The system picks a free port, so the servers of one test do not collide. Binding here and
    // not on the thread lets a failure throw from the constructor.
    m_state->port = m_state->server->bind_to_any_port("127.0.0.1");
    if (m_state->port <= 0)
        throw std::runtime_error("FileServer: cannot bind");
    m_state->thread = std::thread([state] { state->server->listen_after_bind(); });
    // Returns only once the server is accepting, so a test can connect at once.
    while (!m_state->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// closing is set and the waiters woken before stop(), since a worker still waiting at a gate would
// keep the listening thread from ending and the join from returning.
FileServer::~FileServer()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
        m_state->changed.notify_all();
    }
    m_state->server->stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::string FileServer::base_url() const
{
    return "https://127.0.0.1:" + std::to_string(m_state->port) + "/";
}

void FileServer::put(const std::string& path, std::string content)
{
    std::lock_guard lock(m_state->mutex);
    m_state->files[path] = std::make_shared<const std::string>(std::move(content));
}

void FileServer::set_head_length(const std::string& path, std::string content_length)
{
    std::lock_guard lock(m_state->mutex);
    m_state->head_lengths[path] = std::move(content_length);
}

// Applies to requests that arrive afterwards; a transfer under way keeps the mode it began with.
void FileServer::set_ranges(bool ranges)
{
    std::lock_guard lock(m_state->mutex);
    m_state->ranges = ranges;
}

void FileServer::hold(const std::string& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->held.insert(path);
}

void FileServer::open_gate(const std::string& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->held.erase(path);
    m_state->changed.notify_all();
}

void FileServer::open_all_gates()
{
    std::lock_guard lock(m_state->mutex);
    m_state->held.clear();
    m_state->changed.notify_all();
}

int FileServer::get_count(const std::string& path) const
{
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->gets.find(path);
    // An unknown path gives 0, as does one that was asked for but not found.
    return found == m_state->gets.end() ? 0 : found->second;
}

std::vector<std::string> FileServer::get_order() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->order;
}

bool FileServer::wait_for_gets(std::size_t count) const
{
    std::unique_lock lock(m_state->mutex);
    // Waits for that many different files, not requests, counted since the server started; false
    // after 30 seconds.
    return m_state->changed.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return m_state->order.size() >= count; });
}

} // namespace tw::test
