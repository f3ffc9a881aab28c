// Pieces of a torrent swarm that lives on 127.0.0.1 only: a tracker started beside it and a seeder.
#pragma once

#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <string>

namespace tw::loopback {

// A seeding session reachable on loopback only and found through the tracker alone: no DHT, local
// discovery, UPnP or NAT-PMP. TCP only, since uTP is slow over loopback and a uTP-first peer waits
// seconds before it falls back. Every torrent stays active.
lt::settings_pack seeder_settings();

// Whether something accepts TCP connections on 127.0.0.1:`port` (a tracker that has started).
bool can_connect(int port);

// The hash in lowercase hexadecimal, as trackers' whitelists name torrents.
std::string hex(const lt::sha1_hash& hash);

} // namespace tw::loopback
