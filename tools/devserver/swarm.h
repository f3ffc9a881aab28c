// The BitTorrent side of the update server: opentracker on 127.0.0.1 and a libtorrent session that
// seeds every archive of the tree, or the tracker alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tw::devserver {

class Swarm
{
public:
    // Reads every "torrents/<entry>.torrent" of `tree` and, with `seed`, seeds "binaries/<entry>.zip". The
    // tracker keeps its whitelist in `tracker_dir`. Throws std::runtime_error when a torrent cannot be
    // read or a process does not start.
    Swarm(const std::filesystem::path& tree, const std::filesystem::path& tracker_dir, int tracker_port,
          bool seed = true);
    ~Swarm();
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    std::string announce_url() const;
    std::size_t torrent_count() const;
    // Blocks until the seeder has announced every torrent to the tracker; false after `seconds`. True at
    // once without a seeder.
    bool wait_announced(int seconds);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tw::devserver
