// A stock nginx as a child process of a test: the operator's server configuration from config/nginx/,
// moved to loopback ports, with every file nginx writes kept in a scratch folder.
#pragma once

#include "support/scratch_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// Where Debian's nginx-light puts the server.
inline const std::filesystem::path NGINX_EXE = "/usr/sbin/nginx";

struct NginxSite
{
    std::string server_name; // as config/nginx/tarnwick-servers.conf names the block
    int port = 0;            // on 127.0.0.1
};

// config/nginx/tarnwick-servers.conf with each site's block listening on 127.0.0.1:port, the given
// certificate and tree, and the shared rules included from `tree_rules`. Throws when the file no longer
// has what is replaced, so the configuration and the test cannot part silently.
std::string render_servers(const std::string& servers_conf, const std::vector<NginxSite>& sites,
                           const std::filesystem::path& certificate, const std::filesystem::path& key,
                           const std::filesystem::path& tree, const std::filesystem::path& tree_rules);

class NginxProcess
{
public:
    // Starts nginx in the foreground on `servers` (an http-context configuration) and waits until every
    // port answers; throws with nginx's error log when it ends or stays silent for 20 s.
    NginxProcess(const std::string& servers, const std::vector<int>& ports);
    ~NginxProcess();
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // One line per request: "<port> <method> <path> <status> <bytes sent> <range asked> <user agent>".
    std::vector<std::string> requests() const;
    std::string error_log() const;

private:
    void stop();

    ScratchDir m_scratch;
    int m_pid = -1;
};

} // namespace tw::test
