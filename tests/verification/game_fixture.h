// A game root folder for the verification: packs with known MD5s, a game folder archive, and the
// server's answers and the download facade as the verification sees them.
#pragma once

#include "core/verification/verification.h"
#include "support/scratch_dir.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

// Writes a zip archive with the entries in order; a name ending in "/" is a folder entry.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries);

// The MD5 of a text as lowercase hexadecimal digits.
std::string md5_hex(const std::string& text);

// The download facade's side: what the verification handed over.
class RecordingDownloads : public main_utils::DownloadListSink
{
public:
    void init_download_list(const std::vector<std::string>& file_list) override
    {
        lists.push_back(file_list);
    }
    void set_game_version(const common::RecordValue& version, double timestamp) override
    {
        versions.emplace_back(version, timestamp);
    }

    std::vector<std::vector<std::string>> lists;
    std::vector<std::pair<common::RecordValue, double>> versions;
};

class GameRoot
{
public:
    GameRoot();

    const config::Paths& paths() const { return m_paths; }
    std::filesystem::path root() const { return m_dir.path(); }
    std::filesystem::path pack_path(const std::string& pack) const;

    // Writes packs/<pack>.tw and lists it in the server's pack list with its MD5 and `version`.
    void add_pack(const std::string& pack, const std::string& content, const nlohmann::json& version = 7);
    // The game folder archive: game/, game/client.exe, game/data/, game/data/a.txt, game/python.log.
    void write_gamedir();

    // The verification's view of the server: the pack list and the current version.
    main_utils::ServerQueries server();
    main_utils::VerifyEnv env() { return {m_paths, server(), downloads}; }
    bool verify(bool is_force);

    nlohmann::json packs_info = nlohmann::json::object();
    long long server_version = 7;
    int packs_info_calls = 0;
    int version_calls = 0;
    std::vector<double> progress;
    RecordingDownloads downloads;

private:
    ScratchDir m_dir;
    config::Paths m_paths;
};

} // namespace tw::test
