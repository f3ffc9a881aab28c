// A whole update server on loopback for the workflow tests: releases published by the real publishing
// code, served over HTTPS with ranges, their torrents tracked by opentracker and seeded by libtorrent.
#pragma once

#include "downloads/https_fixture.h"
#include "downloads/torrent_fixture.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tw::test {

// One game version: pack name -> pack bytes, and the game folder's files by relative name.
struct Release
{
    std::map<std::string, std::string> packs;
    std::map<std::string, std::string> game_files;
};

class UpdateServer
{
public:
    UpdateServer();
    ~UpdateServer();

    // Adds a version to the tree (patches from the previous one), with a launcher build when one is
    // named. Call before start().
    void publish(const Release& release, int version, const std::filesystem::path& launcher = {},
                 const std::string& launcher_version = {});
    // Serves the tree and starts the tracker and the seeder; returns when every torrent is announced.
    void start();

    // Replaces a served file ("server_access_file.txt", ...).
    void put(const std::string& path, std::string content);

    std::string base_url() const { return m_files->base_url(); }
    const std::filesystem::path& ca_file() const { return m_certificates.ca_file; }
    const std::filesystem::path& tree() const { return m_tree; }
    Seeder& seeder() { return *m_seeder; }
    // The archive of a whole pack in the tree.
    std::filesystem::path pack_archive(const std::string& pack) const;

    // Build settings that point every server at this one and reports at `statistics_url`.
    std::string settings_override_json(const std::string& statistics_url) const;

private:
    ScratchDir m_dir;
    std::filesystem::path m_tree;
    TestCertificates m_certificates;
    std::unique_ptr<FileServer> m_files;
    int m_tracker_port;
    std::unique_ptr<Tracker> m_tracker;
    std::unique_ptr<Seeder> m_seeder;
};

std::string md5_hex(const std::string& bytes);

} // namespace tw::test
