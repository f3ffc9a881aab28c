// A loopback BitTorrent swarm for the torrent tests and benchmark: torrents made for real files, a
// real opentracker on 127.0.0.1 and a libtorrent seeding session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

struct MadeTorrent
{
    std::filesystem::path torrent_file; // "<name>.torrent" beside the other made torrents
    std::string info_hash;              // 40 lowercase hex digits
    std::string name;                   // the file's name
    std::int64_t size = 0;
};

// A single-file v1 torrent of `file` announcing to `announce_url`, written into `out_dir`.
MadeTorrent make_torrent(const std::filesystem::path& file, const std::string& announce_url,
                         const std::filesystem::path& out_dir);

// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();

// opentracker on 127.0.0.1 with a whitelist of the given info hashes.
class Tracker
{
public:
    Tracker(const std::filesystem::path& folder, int port, const std::vector<std::string>& info_hashes);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    std::string announce_url() const;

private:
    int m_port;
    int m_pid = -1;
};

// A libtorrent session seeding the torrents from `data_dir`, listening on 127.0.0.1 only.
class Seeder
{
public:
    Seeder(const std::vector<MadeTorrent>& torrents, const std::filesystem::path& data_dir,
           int upload_rate_limit = 0);
    ~Seeder();
    Seeder(const Seeder&) = delete;
    Seeder& operator=(const Seeder&) = delete;

    // Blocks until every torrent has announced to the tracker; false after 30 s.
    bool wait_announced();
    void set_upload_rate_limit(int bytes_per_second);
    // Payload bytes uploaded for one torrent.
    std::int64_t uploaded(const std::string& info_hash) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tw::test
