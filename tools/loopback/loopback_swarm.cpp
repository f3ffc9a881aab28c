/*
 * Supplies three independent helpers for a swarm on one machine: the settings of a seeding
 * session, a TCP probe for a local port and the text form of an info hash. None of them keeps
 * state between calls.
 */
#include "loopback_swarm.h"

#include <libtorrent/alert.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>

namespace tw::loopback {

lt::settings_pack seeder_settings()
{
    lt::settings_pack pack;
    // Port 0 lets the system pick a free port, so several sessions can run side by side.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    // Peers on loopback share one address, so a second one would otherwise be turned away.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::active_seeds, -1);
    pack.set_int(lt::settings_pack::active_limit, -1);
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::status | lt::alert_category::tracker | lt::alert_category::error);
    return pack;
}

bool can_connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Pass 0 to 65535: the cast keeps only the low 16 bits.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string hex(const lt::sha1_hash& hash)
{
    // libtorrent prints two digits a byte, 40 for a SHA-1 hash.
    std::ostringstream out;
    out << hash;
    return out.str();
}

} // namespace tw::loopback
