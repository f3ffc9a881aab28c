/*
 * Keeps the surroundings of the soak: a small disk holding the root under test, the published
 * releases, and a development server that offers them. Rules and maintenance reach the server
 * through files that are rewritten under it, while publishing replaces the server process. The
 * root is checked against the latest release, damaged, or short of space on request. The
 * constructor publishes the first release, so a server exists before the update's environment is
 * asked for, and each fill needs an unfill before the next.
 */
#include "soak/soak_world.h"

#include "faults/cli_run.h"
#include "support/process.h"

#include <sys/statvfs.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <stdexcept>

namespace tw::soak {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A version may be stored as a string or a number; both become text, so "12" and 12 compare equal.
std::string version_text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::to_string(value.get<long long>());
}

} // namespace

// Members are initialised in the order of their declaration, so m_scratch and m_ports must be
// declared before m_releases, which uses both.
SoakWorld::SoakWorld(double pack_mib, unsigned disk_mib)
    : m_releases(m_scratch / "releases", pack_mib, m_ports.announce_url())
{
    m_disk = std::make_unique<test::SmallDisk>(m_scratch / "disk", disk_mib * 1024);
    if (!m_disk->mounted())
        throw std::runtime_error("the soak's disk could not be mounted (a tmpfs needs root)");
    // A directory below the mount point, so the ballast can sit beside the root. Releases,
    // settings and server state stay outside this disk and are not hit when it is full.
    m_root = m_scratch / "disk" / "root";
    test::write_file(m_scratch / "build_settings.json",
                     test::launcher_hosts_settings(m_ports, m_ports.server_url(), m_ports.cdn_url()));
    // The rule file must exist before publish_next starts the server that is given its path.
    set_faults({});
    publish_next();
}

void SoakWorld::publish_next()
{
    ++m_published;
    // The second argument goes round 1, 2, 3: release 3 gets 3 and release 4 gets 1 again.
    m_releases.publish(m_published, (m_published - 1) % 3 + 1);
    serve();
}

void SoakWorld::serve()
{
    // The old server must be gone first, as the new one takes the same ports and state directory;
    // assigning alone would start the new one while the old still ran.
    m_server.reset();
    m_server = std::make_unique<test::DevServerProcess>(
        m_releases.tree(), m_scratch / "state", m_ports,
        std::vector<std::string>{"--cdn-lacks", "binaries/patches/", "--fault-file",
                                 (m_scratch / "faults.txt").string()});
}

// Replaces the whole file, one rule per line; an empty list withdraws every rule.
void SoakWorld::set_faults(const std::vector<std::string>& rules)
{
    std::string text;
    for (const auto& rule : rules)
        text += rule + "\n";
    test::write_file(m_scratch / "faults.txt", text);
}

void SoakWorld::set_maintenance(bool on)
{
    test::write_file(m_releases.tree() / "server_access_file.txt", on ? "1" : "2");
}

std::vector<std::string> SoakWorld::update_argv(const std::string& system) const
{
    // The root's path on the command line is also what processes_left searches for.
    return {TW_CLI_EXE, "update", "--root", m_root.string(), "--system", system};
}

std::map<std::string, std::string> SoakWorld::update_env() const
{
    // Asked for anew before each run, since the certificate comes from the current server and
    // publishing replaces that.
    return {{"TARNWICK_BUILD_SETTINGS", (m_scratch / "build_settings.json").string()},
            {"SSL_CERT_FILE", m_server->cacert().string()},
            {"TMPDIR", m_scratch.path().string()}};
}

// Returns one line per difference, and an empty string when the root matches. A full disk excuses
// only a missing record; packs and game client must match all the same.
std::string SoakWorld::differences(bool disk_was_full) const
{
    std::string found;
    const json packs_info = m_releases.packs_info();
    std::set<std::string> published;
    for (const auto& [pack, info] : packs_info.items()) {
        published.insert(pack + ".tw");
        const fs::path file = m_root / "packs" / (pack + ".tw");
        if (!fs::exists(file))
            found += "missing pack " + pack + "\n";
        else if (test::md5sum(file) != info.at("pack_md5").get<std::string>())
            found += "pack " + pack + " differs from the published one\n";
    }
    // A pack a newer release no longer lists stays on the disk (the launcher deletes nothing the server
    // stops naming); the record, which the game trusts, must name exactly the release's packs.
    const fs::path record_file = m_root / "packs" / "user_packs_info";
    // On a full disk the launcher may fail to write the record; it deletes it then (so the next check
    // hashes every pack). Its log lives on the same full disk and may have lost the line that says so.
    const bool record_not_written = disk_was_full && !fs::exists(record_file);
    if (!record_not_written) {
        const auto decoded = test::run_process({TW_CLI_EXE, "record", "decode", record_file.string()});
        // Nothing can be parsed then, so the check ends here with what was found so far.
        if (decoded.exit_status != 0)
            return found + "the record does not decode: " + decoded.err;
        const json record = json::parse(decoded.out);
        if (version_text(record.at("version")) != std::to_string(m_published))
            found += "the record names version " + version_text(record.at("version")) + ", not " +
                     std::to_string(m_published) + "\n";
        // Sets, so the order of the record's list does not matter; the suffix is added to match
        // the names in published.
        std::set<std::string> recorded;
        for (const auto& pair : record.at("packs_list"))
            recorded.insert(pair.at(0).get<std::string>() + ".tw");
        if (recorded != published)
            found += "the record lists other packs than the release\n";
    }

    const fs::path game = m_root / "game" / "x64" / "start_protected_game.exe";
    const fs::path published_game =
        m_releases.content(m_published) / "gamedir" / "game" / "x64" / "start_protected_game.exe";
    if (!fs::exists(game) || test::read_file(game) != test::read_file(published_game))
        found += "the game client differs from the published one\n";
    return found;
}

// Takes three picks from one number. With 3 packs and a choice of 1000, the remainder 1 selects
// the second pack, the quotient 333 is odd and so means a changed byte instead of a deletion, and
// 1000 >> 8 puts it at offset 3.
std::string SoakWorld::damage(std::uint64_t choice)
{
    std::vector<fs::path> packs;
    // Before any update the directory may not exist; the error code turns that into an empty list
    // instead of an exception.
    std::error_code error;
    for (const auto& item : fs::directory_iterator(m_root / "packs", error))
        if (item.path().extension() == ".tw")
            packs.push_back(item.path());
    if (packs.empty())
        return "nothing to damage";
    // Directory order is unspecified; sorting lets the same choice hit the same pack in a replay.
    std::sort(packs.begin(), packs.end());
    const fs::path pack = packs[choice % packs.size()];
    if ((choice / packs.size()) % 2 == 0) {
        fs::remove(pack);
        return "deleted " + pack.filename().string();
    }
    // One byte changed in place: size and (coarse) times may stay as they were.
    const auto size = fs::file_size(pack);
    const auto at = static_cast<std::streamoff>((choice >> 8) % std::max<std::uintmax_t>(size, 1));
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(at);
    char byte = 0;
    file.get(byte);
    // Reading moved the position on, and a file stream needs a seek between a read and a write.
    file.seekp(at);
    // XOR with a non-zero value always yields a different byte.
    file.put(static_cast<char>(byte ^ 0x5a));
    return "changed byte " + std::to_string(at) + " of " + pack.filename().string();
}

std::uint64_t SoakWorld::free_bytes() const
{
    struct statvfs figures
    {};
    // On failure the answer is 0, which makes fill return without writing.
    if (::statvfs(m_root.parent_path().c_str(), &figures) != 0)
        return 0;
    return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
}

// Writes ballast until about keep_free bytes remain: with 380 MiB free and 4 to keep, 376 blocks
// of 1 MiB. Space is measured before an old ballast file would be truncated, so unfill must have
// run.
void SoakWorld::fill(std::uint64_t keep_free)
{
    const std::uint64_t available = free_bytes();
    if (available <= keep_free)
        return;
    std::ofstream ballast(m_root.parent_path() / "ballast", std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, '\0');
    std::uint64_t left = available - keep_free;
    // The stream's state ends the loop if the disk runs out earlier than calculated.
    while (left > 0 && ballast) {
        const auto part = std::min<std::uint64_t>(left, block.size());
        ballast.write(block.data(), static_cast<std::streamsize>(part));
        left -= part;
    }
}

void SoakWorld::unfill()
{
    // run_cycle calls this after every cycle, so a missing ballast file is normal.
    std::error_code error;
    fs::remove(m_root.parent_path() / "ballast", error);
}

std::set<pid_t> SoakWorld::processes_left() const
{
    return test::processes_mentioning(m_root.string());
}

// A process that does not exist leaves the figures at their defaults, as its files under /proc
// cannot be opened.
ProcessFigures process_figures(pid_t pid)
{
    ProcessFigures figures;
    if (pid <= 0)
        return figures;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            figures.peak_kib = std::stoull(line.substr(6));
    std::error_code error;
    // The process may end during the walk; incrementing with an error code stops the count there
    // instead of throwing.
    for (auto it = fs::directory_iterator(proc / "fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++figures.descriptors;
    return figures;
}

} // namespace tw::soak
