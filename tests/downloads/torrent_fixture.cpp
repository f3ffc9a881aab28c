// The loopback swarm of the torrent tests: torrent creation, opentracker, a libtorrent seeder.
#include "downloads/torrent_fixture.h"

#include "loopback_swarm.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace {

using loopback::can_connect;
using loopback::hex;

} // namespace

// Builds the torrent in memory, writes it out, then reads the written file back for its info hash,
// so the hash belongs to the very file the tests hand around. `out_dir` must already exist, as it
// isn't created here.
MadeTorrent make_torrent(const std::filesystem::path& file, const std::string& announce_url,
                         const std::filesystem::path& out_dir)
{
    lt::file_storage storage;
    lt::add_files(storage, file.string());
    // A piece size of 0 lets libtorrent choose one.
    lt::create_torrent creator(storage, 0, lt::create_torrent::v1_only);
    creator.add_tracker(announce_url);
    // The storage holds names relative to the file's folder, so hashing gets the parent path and
    // reads the data from there.
    lt::set_piece_hashes(creator, file.parent_path().string());
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), creator.generate());

    MadeTorrent made;
    made.name = file.filename().string();
    made.torrent_file = out_dir / (made.name + ".torrent");
    made.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    // The stream is a temporary that closes at the end of the statement; the file is therefore
    // complete when torrent_info reads it below.
    std::ofstream(made.torrent_file, std::ios::binary)
        .write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    lt::torrent_info info(made.torrent_file.string());
    made.info_hash = hex(info.info_hashes().v1);
    return made;
}

int free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind pick any free one, which getsockname then reports. After close
    // the port is no longer reserved.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order.
    return ntohs(address.sin_port);
}

Tracker::Tracker(const std::filesystem::path& folder, int port, const std::vector<std::string>& info_hashes)
    : m_port(port)
{
    // Started as root the tracker chroots into the folder and runs as "nobody": the whitelist lives
    // inside it and both must be readable by that user.
    std::filesystem::create_directories(folder);
    {
        std::ofstream whitelist(folder / "whitelist");
        for (const auto& hash : info_hashes)
            whitelist << hash << "\n";
    }
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(folder / "whitelist", std::filesystem::perms(0644));
    // Both strings are made before the fork, so the child only has to pass ready pointers to exec.
    const std::string port_text = std::to_string(port);
    const std::string dir = folder.string();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The whitelist is named relative to this folder. The child leaves with _exit, which skips
        // the exit handlers and stream buffers copied from the test process; execl returns only
        // when it fails.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::execl("/usr/bin/opentracker", "opentracker", "-i", "127.0.0.1", "-p", port_text.c_str(), "-P",
                port_text.c_str(), "-d", dir.c_str(), "-w", "whitelist", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Tries for up to 200 * 50 ms, about 10 s, and stops as soon as the port accepts a connection.
    for (int i = 0; i < 200 && !can_connect(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!can_connect(port))
        throw std::runtime_error("opentracker did not start");
}

Tracker::~Tracker()
{
    // The check matters because kill with -1 would signal every process it may reach. Waiting
    // afterwards reaps the child, so the tracker is gone when the destructor returns.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string Tracker::announce_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/announce";
}

// Keeps the libtorrent types out of the header. The handles are keyed by the hex info hash of
// MadeTorrent.
struct Seeder::Impl
{
    lt::session session{lt::session_params(loopback::seeder_settings())};
    std::map<std::string, lt::torrent_handle> handles;
};

Seeder::Seeder(const std::vector<MadeTorrent>& torrents, const std::filesystem::path& data_dir,
               int upload_rate_limit)
    : m_impl(std::make_unique<Impl>())
{
    // libtorrent exempts peers on local networks from rate limits; a throttled seeder must not.
    lt::ip_filter every_peer_global;
    // The rule covers all IPv4 addresses. Its last argument is a bit mask with one bit for each
    // peer class, so the class id is shifted into place.
    every_peer_global.add_rule(lt::make_address_v4("0.0.0.0"), lt::make_address_v4("255.255.255.255"),
                               1 << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    m_impl->session.set_peer_class_filter(every_peer_global);
    // Filter and limit are set before any torrent is added, so they hold from the first peer on.
    set_upload_rate_limit(upload_rate_limit);
    for (const auto& torrent : torrents) {
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(torrent.torrent_file.string());
        params.save_path = data_dir.string();
        // Seed mode takes the data as complete without checking it first, so `data_dir` must
        // already hold the whole files.
        params.flags |= lt::torrent_flags::seed_mode;
        m_impl->handles[torrent.info_hash] = m_impl->session.add_torrent(std::move(params));
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Seeder::~Seeder() = default;

bool Seeder::wait_announced()
{
    // A set, so a torrent whose tracker replies more than once counts once. Without torrents the
    // loop is skipped and the result is true.
    std::set<lt::torrent_handle> announced;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<lt::alert*> alerts;
    while (announced.size() < m_impl->handles.size() && std::chrono::steady_clock::now() < deadline) {
        m_impl->session.wait_for_alert(std::chrono::milliseconds(200));
        // The alerts belong to the session and are valid only until the next pop_alerts, so the
        // handle is copied out of them.
        m_impl->session.pop_alerts(&alerts);
        for (lt::alert* alert : alerts) {
            if (auto* reply = lt::alert_cast<lt::tracker_reply_alert>(alert))
                announced.insert(reply->handle);
        }
    }
    return announced.size() == m_impl->handles.size();
}

void Seeder::set_upload_rate_limit(int bytes_per_second)
{
    // Only the setting put into the pack changes; the others keep their values. 0 means no limit.
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, bytes_per_second);
    m_impl->session.apply_settings(pack);
}

std::int64_t Seeder::uploaded(const std::string& info_hash) const
{
    // Throws std::out_of_range for a hash this seeder doesn't hold. Protocol overhead isn't
    // counted.
    return m_impl->handles.at(info_hash).status().total_payload_upload;
}

} // namespace tw::test
