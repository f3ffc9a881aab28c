/*
 * Runs a server program as a child of the test process, on loopback ports picked beforehand. The
 * constructor passes the ports on the command line, forks, and polls for a ready file while
 * watching for an early exit. From then on m_pid tells whether there is a child left to reap: it
 * is positive until waitpid has collected the process and -1 afterwards, so a test can stop the
 * server itself and leave the destructor nothing to do. The ready file and the captured output lie
 * in the object's scratch directory, so the errors thrown can quote what the child printed.
 */
#include "e2e/devserver_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tw::test {
namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int free_port()
{
    return free_ports(1).front();
}

std::vector<int> free_ports(std::size_t count)
{
    // All sockets stay bound until every port is chosen, so the ports differ.
    std::vector<int> sockets;
    std::vector<int> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 asks the kernel to pick an unused port; getsockname below reads back which one it
        // chose.
        sockaddr_in address = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        sockets.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (int fd : sockets)
        ::close(fd);
    return ports;
}

bool port_open(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    // A completed connection is the whole test: no data is sent, and a refusal gives false.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

int start_with_output(std::vector<std::string> argv, const std::string& output)
{
    // execv needs a null-terminated array of mutable pointers. They point into argv, taken by
    // value, so this function owns the strings until the fork has copied them.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const int pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // Only the child enters here. If execv fails, _exit ends it without running the exit handlers
    // copied from the test process, and the parent learns of it later as exit status 127 from
    // waitpid.
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

std::string launcher_hosts_settings(const DevServerPorts& ports, const std::string& server_url,
                                    const std::string& cdn_url)
{
    // The library turns a list of pairs that each start with a string into an object, while the
    // five echo addresses, being plain strings, become an array.
    const nlohmann::json overrides{
        {"default_server_urls", {server_url}},
        {"default_cdn_url", cdn_url},
        {"key_servers", nlohmann::json::array()},
        {"site_url", ports.site_url()},
        {"support_url", ports.site_url() + "support/"},
        {"statistics_url", ports.statistics_url()},
        {"echo_services",
         {ports.echo_url(), ports.echo_url() + "ip2", ports.echo_url() + "ip3", ports.echo_url() + "ip4",
          ports.echo_url() + "ip5"}},
    };
    return overrides.dump(2);
}

DevServerProcess::DevServerProcess(const std::filesystem::path& tree, const std::filesystem::path& state,
                                   const DevServerPorts& ports, const std::vector<std::string>& extra_args)
    : m_state(state)
{
    const auto ready = m_scratch / "ready";
    std::vector<std::string> argv{TW_DEVSERVER_EXE,
                                  "--tree",
                                  tree.string(),
                                  "--state",
                                  state.string(),
                                  "--ready-file",
                                  ready.string(),
                                  "--server-port",
                                  std::to_string(ports.server),
                                  "--cdn-port",
                                  std::to_string(ports.cdn),
                                  "--site-port",
                                  std::to_string(ports.site),
                                  "--statistics-port",
                                  std::to_string(ports.statistics),
                                  "--echo-port",
                                  std::to_string(ports.echo),
                                  "--tracker-port",
                                  std::to_string(ports.tracker)};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    m_pid = start_with_output(std::move(argv), (m_scratch / "output.txt").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(ready)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has just reaped the child, so its id may go to another process and must not
            // be signalled again.
            m_pid = -1;
            throw std::runtime_error("tarnwick-devserver ended before it was ready:\n" + this->output());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for a constructor that throws, so without this call the
            // child would outlive the test.
            interrupt();
            throw std::runtime_error("tarnwick-devserver not ready after 60 s:\n" + this->output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

DevServerProcess::~DevServerProcess()
{
    interrupt();
}

std::string DevServerProcess::output() const
{
    return read_file(m_scratch / "output.txt");
}

int DevServerProcess::interrupt()
{
    // This makes a second call harmless. It also keeps -1 away from kill, which would take it as
    // every process the user may signal.
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGINT);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG a result of 0 means the child is still running. After 20 s it is killed, and
    // the blocking waitpid then reaps it so that no zombie stays behind.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tw::test
