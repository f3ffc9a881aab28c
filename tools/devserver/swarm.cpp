#include "swarm.h"

#include "loopback_swarm.h"

#include "console.h"
#include "platform/child_process.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

using loopback::can_connect;
using loopback::hex;

struct SeededTorrent
{
    std::shared_ptr<lt::torrent_info> info;
    fs::path archive;
};

std::vector<SeededTorrent> read_torrents(const fs::path& tree)
{
    std::vector<SeededTorrent> found;
    const fs::path torrents = tree / "torrents";
    if (!fs::is_directory(torrents))
        return found;
    for (const auto& item : fs::recursive_directory_iterator(torrents)) {
        if (!item.is_regular_file() || item.path().extension() != ".torrent")
            continue;
        const fs::path entry = fs::relative(item.path(), torrents).replace_extension();
        SeededTorrent torrent;
        lt::error_code error;
        torrent.info = std::make_shared<lt::torrent_info>(item.path().string(), error);
        if (error)
            throw std::runtime_error("cannot read " + item.path().string() + ": " + error.message());
        torrent.archive = tree / "binaries" / (entry.string() + ".zip");
        if (!fs::is_regular_file(torrent.archive))
            throw std::runtime_error("no archive for " + item.path().string() + ": " +
                                     torrent.archive.string());
        found.push_back(std::move(torrent));
    }
    return found;
}

} // namespace

struct Swarm::Impl
{
    int tracker_port = 0;
    std::unique_ptr<platform::ChildProcess> tracker; // killed with this object
    std::unique_ptr<lt::session> session;
    std::vector<lt::torrent_handle> handles;
    std::size_t torrent_count = 0; // tracked, seeded or not
};

Swarm::Swarm(const fs::path& tree, const fs::path& tracker_dir, int tracker_port, bool seed)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->tracker_port = tracker_port;
    const std::vector<SeededTorrent> torrents = read_torrents(tree);

    // opentracker tracks only whitelisted hashes (a hybrid torrent also under its truncated v2 hash).
    // Started as root it chroots into its folder and runs as "nobody", so the whitelist lives there and
    // both are readable by everyone.
    fs::create_directories(tracker_dir);
    {
        std::ofstream whitelist(tracker_dir / "whitelist");
        for (const auto& torrent : torrents) {
            const auto hashes = torrent.info->info_hashes();
            if (hashes.has_v1())
                whitelist << hex(hashes.v1) << "\n";
            if (hashes.has_v2())
                whitelist << hex(lt::sha1_hash(hashes.v2.data())) << "\n";
        }
    }
    fs::permissions(tracker_dir, fs::perms(0755));
    fs::permissions(tracker_dir / "whitelist", fs::perms(0644));
    if (can_connect(tracker_port))
        throw std::runtime_error("tracker port 127.0.0.1:" + std::to_string(tracker_port) + " is taken");
    const std::string port = std::to_string(tracker_port);
    // It keeps nothing worth a graceful end, and chrooted it cannot end its threads gracefully: the
    // bound child is killed outright when it is let go.
    m_impl->tracker = std::make_unique<platform::ChildProcess>(platform::ChildOptions{
        .argv = {"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-d",
                 tracker_dir.string(), "-w", "whitelist"},
        .working_dir = tracker_dir,
    });
    for (int i = 0; i < 200 && !can_connect(tracker_port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!can_connect(tracker_port))
        throw std::runtime_error("opentracker did not start on 127.0.0.1:" + port);
    m_impl->torrent_count = torrents.size();
    if (!seed)
        return;

    m_impl->session = std::make_unique<lt::session>(lt::session_params(loopback::seeder_settings()));
    for (const auto& torrent : torrents) {
        lt::add_torrent_params params;
        params.ti = torrent.info;
        params.save_path = torrent.archive.parent_path().string();
        // The archives were just published: no need to hash them again before seeding.
        params.flags |= lt::torrent_flags::seed_mode;
        // Announce to our own tracker whatever the torrent names, so a tree published for another
        // tracker address still finds its seeder here.
        params.trackers.push_back(announce_url());
        const auto& announced = torrent.info->trackers();
        if (std::none_of(announced.begin(), announced.end(),
                         [&](const lt::announce_entry& entry) { return entry.url == announce_url(); }))
            print_line("warning: " + torrent.archive.filename().string() + " does not announce to " +
                       announce_url());
        m_impl->handles.push_back(m_impl->session->add_torrent(std::move(params)));
    }
}

Swarm::~Swarm()
{
    // The session first: its last announces go to a tracker that is still there.
    m_impl->session.reset();
    m_impl->tracker.reset();
}

std::string Swarm::announce_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->tracker_port) + "/announce";
}

std::size_t Swarm::torrent_count() const
{
    return m_impl->torrent_count;
}

bool Swarm::wait_announced(int seconds)
{
    if (!m_impl->session)
        return true;
    std::set<lt::torrent_handle> announced;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<lt::alert*> alerts;
    while (announced.size() < m_impl->handles.size() && std::chrono::steady_clock::now() < deadline) {
        m_impl->session->wait_for_alert(std::chrono::milliseconds(200));
        m_impl->session->pop_alerts(&alerts);
        for (lt::alert* alert : alerts) {
            if (auto* reply = lt::alert_cast<lt::tracker_reply_alert>(alert))
                announced.insert(reply->handle);
            else if (auto* error = lt::alert_cast<lt::tracker_error_alert>(alert))
                print_line("[seeder] " + error->message());
        }
    }
    return announced.size() == m_impl->handles.size();
}

} // namespace tw::devserver
