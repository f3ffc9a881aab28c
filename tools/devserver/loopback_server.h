// One HTTP or HTTPS server bound to 127.0.0.1, listening on a thread of its own and logging every
// request it answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tw::devserver {

class LoopbackServer
{
public:
    // `name` prefixes its request log lines; port 0 takes a free one.
    static std::unique_ptr<LoopbackServer> http(std::string name, int port);
    static std::unique_ptr<LoopbackServer>
    https(std::string name, int port, const std::filesystem::path& cert, const std::filesystem::path& key);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Add routes here before start().
    httplib::Server& routes() { return *m_server; }
    // Takes the port (the base URL is known from then on); throws std::runtime_error when it cannot.
    void bind();
    // Binds when not yet bound, then listens.
    void start();
    void stop();
    // "https://127.0.0.1:<port>/" (valid after bind()).
    std::string base_url() const;
    const std::string& name() const { return m_name; }

private:
    LoopbackServer(std::unique_ptr<httplib::Server> server, std::string name, std::string scheme, int port);

    std::unique_ptr<httplib::Server> m_server;
    std::string m_name;
    std::string m_scheme;
    int m_port;
    bool m_bound = false;
    std::thread m_thread;
};

} // namespace tw::devserver
