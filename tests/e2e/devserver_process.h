// tarnwick-devserver as a child process of a test, on free loopback ports.
#pragma once

#include "support/scratch_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// A TCP port on 127.0.0.1 that was free at the time of the call.
int free_port();
// `count` different such ports.
std::vector<int> free_ports(std::size_t count);
// Whether something accepts connections on 127.0.0.1:port.
bool port_open(int port);
// Starts argv[0] with its standard output and error written to `output`; its process id.
int start_with_output(std::vector<std::string> argv, const std::string& output);

struct DevServerPorts
{
    std::vector<int> taken = free_ports(6);
    int server = taken[0];
    int cdn = taken[1];
    int site = taken[2];
    int statistics = taken[3];
    int echo = taken[4];
    int tracker = taken[5];

    std::vector<int> all() const { return {server, cdn, site, statistics, echo, tracker}; }
    std::string server_url() const { return "https://127.0.0.1:" + std::to_string(server) + "/"; }
    std::string cdn_url() const { return "https://127.0.0.1:" + std::to_string(cdn) + "/"; }
    std::string site_url() const { return "https://127.0.0.1:" + std::to_string(site) + "/"; }
    std::string statistics_url() const { return "http://127.0.0.1:" + std::to_string(statistics) + "/"; }
    std::string echo_url() const { return "http://127.0.0.1:" + std::to_string(echo) + "/"; }
    std::string announce_url() const { return "http://127.0.0.1:" + std::to_string(tracker) + "/announce"; }
};

// The build settings that move the launcher's hosts to a test's servers: the update server and the CDN
// as given, the web site, statistics and echo services on the dev server's ports (JSON text).
std::string launcher_hosts_settings(const DevServerPorts& ports, const std::string& server_url,
                                    const std::string& cdn_url);

class DevServerProcess
{
public:
    // Starts the server on `tree` with `extra_args` and waits until it reports ready; throws when it
    // ends or stays silent for 60 s. Its state (CA, reports, tracker files) lives in `state`.
    DevServerProcess(const std::filesystem::path& tree, const std::filesystem::path& state,
                     const DevServerPorts& ports, const std::vector<std::string>& extra_args = {});
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // The CA certificate a client must trust.
    std::filesystem::path cacert() const { return m_state / "pki" / "cacert.pem"; }
    // The certificate for 127.0.0.1 its servers present, issued by that CA, and its key.
    std::filesystem::path certificate() const { return m_state / "pki" / "server.pem"; }
    std::filesystem::path certificate_key() const { return m_state / "pki" / "server.key"; }
    std::filesystem::path reports_dir() const { return m_state / "reports"; }
    int pid() const { return m_pid; }
    // Everything it printed so far.
    std::string output() const;
    // SIGINT, then waits; its exit status (-1 when it died of a signal or had to be killed).
    int interrupt();

private:
    ScratchDir m_scratch;
    std::filesystem::path m_state;
    int m_pid = -1;
};

} // namespace tw::test
