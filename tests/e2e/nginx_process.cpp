/*
 * Turns the operator's server configuration into one for loopback ports and runs nginx on it for
 * the life of an object. The rendered server blocks go into a complete nginx.conf in the scratch
 * folder, and the constructor returns once the ports accept connections. The logs are read back
 * from that same folder. The process id is the state that ties start and stop together: it is
 * positive only while there is a child still to be reaped.
 */
#include "e2e/nginx_process.h"

#include "e2e/devserver_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Changes the first occurrence only and throws when there is none, so a reworded configuration
// line cannot slip through unreplaced.
void replace_once(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("config/nginx/tarnwick-servers.conf no longer has \"" + from + "\"");
    text.replace(at, from.size(), to);
}

} // namespace

// The blocks come out in the order of `sites`; a block that no site names is left out of the
// result.
std::string render_servers(const std::string& servers_conf, const std::vector<NginxSite>& sites,
                           const fs::path& certificate, const fs::path& key, const fs::path& tree,
                           const fs::path& tree_rules)
{
    // Block by block, since both blocks share every line but their names.
    std::vector<std::string> blocks;
    std::size_t begin = 0;
    for (std::size_t at = servers_conf.find("\nserver {"); at != std::string::npos;
         at = servers_conf.find("\nserver {", at + 1)) {
        // The newline found stays with the block before it. In "#c\nserver {A}\nserver {B}" the
        // first match is at 2, so "#c\n" is cut off and the next block begins at 3, on "server {".
        blocks.push_back(servers_conf.substr(begin, at + 1 - begin));
        begin = at + 1;
    }
    blocks.push_back(servers_conf.substr(begin));

    std::string rendered = blocks.front(); // the comment before the first block
    for (const auto& site : sites) {
        std::string* found = nullptr;
        // The semicolon makes the whole name match, so a block listing further names after it is
        // not found. With several matches the last one is taken.
        for (auto& block : blocks)
            if (block.find("server_name " + site.server_name + ";") != std::string::npos)
                found = &block;
        if (!found)
            throw std::runtime_error("config/nginx/tarnwick-servers.conf has no server " + site.server_name);
        // Edits a copy, so the block in `blocks` keeps the text that the replacements look for.
        std::string block = *found;
        replace_once(block, "listen 443 ssl http2;",
                     "listen 127.0.0.1:" + std::to_string(site.port) + " ssl http2;");
        replace_once(block, "/etc/ssl/tarnwick/" + site.server_name + ".pem", certificate.string());
        replace_once(block, "/etc/ssl/tarnwick/" + site.server_name + ".key", key.string());
        replace_once(block, "root /srv/tarnwick/tree;", "root " + tree.string() + ";");
        replace_once(block, "include /etc/nginx/snippets/tarnwick-tree.conf;",
                     "include " + tree_rules.string() + ";");
        rendered += block;
    }
    return rendered;
}

NginxProcess::NginxProcess(const std::string& servers, const std::vector<int>& ports)
{
    if (!fs::exists(NGINX_EXE))
        throw std::runtime_error(NGINX_EXE.string() +
                                 " is missing: scripts/setup.sh installs it (Debian package nginx-light)");
    const fs::path dir = m_scratch.path();
    // In the foreground and in one process, so it runs the same as root and as anyone else (no worker
    // switching to another user) and ends with the test; nothing is written outside `dir`.
    std::ostringstream conf;
    conf << "daemon off;\n"
         << "master_process off;\n"
         << "worker_processes 1;\n"
         << "pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << " info;\n"
         << "events {\n    worker_connections 256;\n}\n"
         << "http {\n"
         << "    log_format requests '$server_port $request_method $uri $status $body_bytes_sent "
            "\"$http_range\" \"$http_user_agent\"';\n"
         << "    access_log " << (dir / "access.log").string() << " requests;\n";
    // nginx prepares these folders at start even if no request needs them, so each one is pointed
    // into the scratch folder.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "    " << temp << "_temp_path " << (dir / (std::string(temp) + "_temp")).string() << ";\n";
    conf << servers << "\n}\n";
    write_file(dir / "nginx.conf", conf.str());

    // -e names the log for errors that come before the configuration is read, so error_log() can
    // show those too.
    std::vector<std::string> argv{
        NGINX_EXE.string(),          "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
        (dir / "error.log").string()};
    const std::string output = (dir / "output.txt").string();
    m_pid = start_with_output(std::move(argv), output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `open` counts the ports that have answered, in order; one that answered is not tried again.
    // With no ports the constructor returns without waiting.
    for (std::size_t open = 0; open < ports.size();) {
        if (port_open(ports[open])) {
            ++open;
            continue;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the child, so its id may be given to another process and must not
            // be signalled later.
            m_pid = -1;
            throw std::runtime_error("nginx ended before it served:\n" + read_file(output) + error_log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so the child has to be ended
            // here.
            stop();
            throw std::runtime_error("nginx not serving after 20 s:\n" + read_file(output) + error_log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

NginxProcess::~NginxProcess()
{
    stop();
}

std::vector<std::string> NginxProcess::requests() const
{
    std::vector<std::string> lines;
    std::istringstream log(fs::exists(m_scratch / "access.log") ? read_file(m_scratch / "access.log") : "");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::string NginxProcess::error_log() const
{
    return fs::exists(m_scratch / "error.log") ? read_file(m_scratch / "error.log") : std::string();
}

void NginxProcess::stop()
{
    // Makes a second call harmless. It also keeps kill from getting 0 or -1, which would signal
    // the test's own process group or every process it may signal.
    if (m_pid <= 0)
        return;
    // SIGQUIT lets the requests in flight finish; nothing is kept beyond the scratch folder anyway.
    ::kill(m_pid, SIGQUIT);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With WNOHANG, 0 means still running; the child's id or an error ends the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        // After 10 s SIGKILL ends it, and the blocking waitpid reaps it so that no zombie is left.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

} // namespace tw::test
