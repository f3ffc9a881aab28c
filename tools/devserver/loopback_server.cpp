#include "loopback_server.h"

#include "console.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace tw::devserver {
namespace {

// Segmented downloads open several connections per archive, for several archives at once.
constexpr int WORKER_THREADS = 32;

// A ranged request gives a line such as "GET /a.zip?x=1 206 range bytes=0-99".
std::string describe(const httplib::Request& request, const httplib::Response& response)
{
    // The target as sent, query included; a form-encoded body is not echoed into the log.
    std::string line = request.method;
    line.append(" ").append(request.target.empty() ? request.path : request.target);
    line.append(" ").append(std::to_string(response.status));
    if (request.has_header("Range"))
        line.append(" range ").append(request.get_header_value("Range"));
    if (!request.body.empty())
        line.append(" (").append(std::to_string(request.body.size())).append(" bytes received)");
    return line;
}

} // namespace

// Opens no socket yet; port 0 leaves the choice to the system when bind runs.
std::unique_ptr<LoopbackServer> LoopbackServer::http(std::string name, int port)
{
    return std::unique_ptr<LoopbackServer>(
        new LoopbackServer(std::make_unique<httplib::Server>(), std::move(name), "http", port));
}

std::unique_ptr<LoopbackServer> LoopbackServer::https(std::string name, int port,
                                                      const std::filesystem::path& cert,
                                                      const std::filesystem::path& key)
{
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // The SSLServer constructor does not throw on an unusable certificate or key, so this check
    // turns that into an error here.
    if (!server->is_valid())
        throw std::runtime_error("cannot load the certificate " + cert.string());
    return std::unique_ptr<LoopbackServer>(
        new LoopbackServer(std::move(server), std::move(name), "https", port));
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, std::string name, std::string scheme,
                               int port)
    : m_server(std::move(server)), m_name(std::move(name)), m_scheme(std::move(scheme)), m_port(port)
{
    // httplib takes ownership of the returned pool. A connection occupies a worker for as long as
    // it is kept alive, so this count limits the connections served at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    m_server->set_keep_alive_max_count(1000);
    // A response goes out as headers and body in separate writes: with Nagle's algorithm the body waits
    // for the client's delayed acknowledgement of the headers, 40 ms per request. Web servers turn it off.
    m_server->set_tcp_nodelay(true);
    // Called from the worker threads with a captured `this`, so the object must stay at its
    // address while the server runs; print_line keeps the lines whole.
    m_server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        print_line("[" + m_name + "] " + describe(request, response));
    });
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::bind()
{
    if (m_bound)
        return;
    if (m_port == 0) {
        // The chosen port replaces the 0, so base_url and later messages name the real one.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error(m_name + ": cannot bind to 127.0.0.1");
    } else if (!m_server->bind_to_port("127.0.0.1", m_port)) {
        throw std::runtime_error(m_name + ": cannot listen on 127.0.0.1:" + std::to_string(m_port));
    }
    m_bound = true;
}

void LoopbackServer::start()
{
    bind();
    // listen_after_bind blocks until the server is stopped, hence the separate thread.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits up to 5000 steps of 1 ms, about 5 seconds, so that a returned start means the server
    // is accepting.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!m_server->is_running())
        throw std::runtime_error(m_name + ": did not start listening");
}

void LoopbackServer::stop()
{
    // Must come before the join, since it is what makes listen_after_bind return. The joinable
    // check covers a server never started or already stopped.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string LoopbackServer::base_url() const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

} // namespace tw::devserver
