/*
 * Builds a small update server in a scratch folder and runs it from there. Each release is written
 * out as a content folder and handed to the publishing code together with the tree; start() then
 * loads that tree into the file server, gathers its torrents and launches a tracker and a seeder
 * for them. The tracker port ties the two phases together: it is picked at construction because it
 * goes into the announce URL before the tracker exists. Content given to put() reaches the file
 * server alone, so what is served can differ from the tree on disk.
 */
#include "workflow/update_server.h"

#include "core/common/digests.h"
#include "core/config/config.h"
#include "publish.h"

#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace tw::test {

// Members initialise in declaration order, which this relies on: the scratch folder comes before
// the tree path and the certificates, and the certificates before the file server.
UpdateServer::UpdateServer()
    : m_tree(m_dir / "tree"), m_certificates(make_test_certificates(m_dir.path())),
      m_files(std::make_unique<FileServer>(m_certificates)), m_tracker_port(free_loopback_port())
{}

UpdateServer::~UpdateServer()
{
    // The seeder goes first, while the tracker it announces to is still up. The scratch folder is
    // a member, so it outlives all three.
    m_seeder.reset();
    m_tracker.reset();
    m_files.reset();
}

void UpdateServer::publish(const Release& release, int version, const fs::path& launcher,
                           const std::string& launcher_version)
{
    const fs::path content = m_dir / ("content_" + std::to_string(version));
    // Publishing the same version number again must not pick up files left from the earlier call.
    fs::remove_all(content);
    fs::create_directories(content / "gamedir");
    for (const auto& [pack, bytes] : release.packs)
        write_file(content / (pack + ".tw"), bytes);
    for (const auto& [name, bytes] : release.game_files) {
        // Names may hold subfolders: "a/b.txt" needs gamedir/a before the file can be written.
        fs::create_directories((content / "gamedir" / name).parent_path());
        write_file(content / "gamedir" / name, bytes);
    }
    publish::PublishOptions options;
    options.content = content;
    options.version = static_cast<std::uint64_t>(version);
    options.tree = m_tree;
    options.announce_urls = {"http://127.0.0.1:" + std::to_string(m_tracker_port) + "/announce"};
    if (!launcher.empty()) {
        options.launcher = launcher;
        options.launcher_version = launcher_version;
    }
    publish::publish(options);
}

void UpdateServer::start()
{
    std::vector<MadeTorrent> torrents;
    std::vector<std::string> hashes;
    const fs::path seed_dir = m_dir / "seed";
    fs::create_directories(seed_dir);
    // The seed folder lies beside the tree, not in it, so the copies made below never turn up in
    // this walk.
    for (const auto& entry : fs::recursive_directory_iterator(m_tree)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = fs::relative(entry.path(), m_tree).generic_string();
        // A match at position 0 means the path starts with "history/"; such files are neither
        // served nor seeded.
        if (relative.rfind("history/", 0) == 0)
            continue;
        m_files->put(relative, read_file(entry.path()));
        if (entry.path().extension() != ".torrent")
            continue;
        const lt::torrent_info info(entry.path().string());
        MadeTorrent made;
        made.torrent_file = entry.path();
        made.info_hash = lt::aux::to_hex(info.info_hashes().v1);
        made.name = info.name();
        made.size = info.total_size();
        // The archive beside its torrent's name: binaries/<entry>.zip for torrents/<entry>.zip.torrent.
        const std::string archive = "binaries/" +
                                    relative.substr(std::string("torrents/").size(),
                                                    relative.size() - std::string("torrents/").size() -
                                                        std::string(".torrent").size()) +
                                    ".zip";
        fs::copy_file(m_tree / archive, seed_dir / made.name, fs::copy_options::overwrite_existing);
        hashes.push_back(made.info_hash);
        torrents.push_back(made);
    }
    // Without a launcher build in the tree, the server publishes this build's version.
    if (!fs::exists(m_tree / "launcher" / "launcher_version_file.txt"))
        put("launcher/launcher_version_file.txt", std::string(config::LAUNCHER_VERSION));
    m_tracker = std::make_unique<Tracker>(m_dir / "tracker", m_tracker_port, hashes);
    m_seeder = std::make_unique<Seeder>(torrents, seed_dir);
    if (!m_seeder->wait_announced())
        throw std::runtime_error("seeder did not announce");
}

void UpdateServer::put(const std::string& path, std::string content)
{
    m_files->put(path, std::move(content));
}

fs::path UpdateServer::pack_archive(const std::string& pack) const
{
    return m_tree / "binaries" / "packs" / (pack + ".zip");
}

std::string UpdateServer::settings_override_json(const std::string& statistics_url) const
{
    // The inner braces make a JSON array holding one URL, while the CDN address stays a plain
    // string.
    nlohmann::json settings = {
        {"default_server_urls", {base_url()}},
        {"default_cdn_url", base_url()},
        {"statistics_url", statistics_url},
    };
    return settings.dump();
}

std::string md5_hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two digits per byte keep leading zeros: 0x0a gives "0a", so the 16 bytes of an MD5 become 32
    // characters.
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

} // namespace tw::test
