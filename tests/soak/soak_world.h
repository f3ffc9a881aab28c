// What the soak runs in: published releases, the dev server with a fault file, and one game root on a
// tmpfs of its own (so a full disk is a real one), with the checks made between cycles.
#pragma once

#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "support/scratch_dir.h"
#include "support/small_disk.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tw::soak {

class SoakWorld
{
public:
    SoakWorld(double pack_mib, unsigned disk_mib);

    // Publishes the next release (the demo content's three versions in turn) and restarts the server,
    // whose seeder then has the new torrents.
    void publish_next();
    int published() const { return m_published; }
    void set_faults(const std::vector<std::string>& rules);
    // The server's access status: under maintenance or open.
    void set_maintenance(bool on);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path scratch(const std::string& name) const { return m_scratch / name; }
    std::vector<std::string> update_argv(const std::string& system) const;
    std::map<std::string, std::string> update_env() const;

    // Empty when the root holds exactly the published release: every pack with its MD5, the record naming
    // the release and exactly its packs, the game client as published; else what differs. On a full disk
    // the launcher may fail to write the record: it deletes it then, for the next check to hash the packs;
    // `disk_was_full` lets a missing record pass (a record that is there must still be right).
    std::string differences(bool disk_was_full = false) const;
    // Removes one byte's worth of trust: a pack deleted or one byte of it changed (the seed picks).
    std::string damage(std::uint64_t choice);
    // Fills the root's disk until `free_bytes` are left; undone by unfill().
    void fill(std::uint64_t free_bytes);
    void unfill();
    std::uint64_t free_bytes() const;

    pid_t server_pid() const { return m_server ? m_server->pid() : -1; }
    // Processes still mentioning the root (a run's CLI or worker).
    std::set<pid_t> processes_left() const;

private:
    void serve();

    test::ScratchDir m_scratch;
    test::DevServerPorts m_ports;
    test::ReleaseFixture m_releases;
    std::unique_ptr<test::DevServerProcess> m_server;
    std::unique_ptr<test::SmallDisk> m_disk;
    std::filesystem::path m_root;
    int m_published = 0;
};

// Peak resident memory (VmHWM) and open descriptors of a process; zeros once it is gone.
struct ProcessFigures
{
    std::uint64_t peak_kib = 0;
    std::size_t descriptors = 0;
};
ProcessFigures process_figures(pid_t pid);

} // namespace tw::soak
