// Game root folders for the verification tests.
#include "game_fixture.h"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <stdexcept>

namespace tw::test {

namespace fs = std::filesystem;

// The archive borrows the contents instead of copying them and reads them in zip_close, so the
// strings in `entries` must stay unchanged until then.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    // libzip takes file names as UTF-8 on every system.
    const std::u8string file_name = path.u8string();
    zip_t* archive =
        zip_open(reinterpret_cast<const char*>(file_name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add failed");
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
}

std::string md5_hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    char hex[3];
    // Each byte gives two digits with a leading zero kept, so 10 becomes "0a" and the 16 bytes of
    // an MD5 become 32 characters.
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// m_dir is declared before m_paths, so the scratch folder exists by the time the paths are built
// from it.
GameRoot::GameRoot()
    : m_paths(config::make_paths(m_dir.path() / "Tarnwick Launcher", m_dir.path(), m_dir.path()))
{
    fs::create_directories(m_paths.PACKS_DIR);
}

fs::path GameRoot::pack_path(const std::string& pack) const
{
    return m_paths.PACKS_DIR / (pack + ".tw");
}

// The listed MD5 is that of `content`, so a test makes the pack outdated by rewriting the file
// afterwards. Adding the same name again replaces both file and entry.
void GameRoot::add_pack(const std::string& pack, const std::string& content, const nlohmann::json& version)
{
    write_file(pack_path(pack), content);
    packs_info[pack] = {{"pack_md5", md5_hex(content)}, {"version", version}};
}

void GameRoot::write_gamedir()
{
    write_zip(m_paths.GAMEDIR_PACK_PATH, {{"game/", ""},
                                          {"game/client.exe", "client"},
                                          {"game/data/", ""},
                                          {"game/data/a.txt", "data a"},
                                          {"game/python.log", "fresh log"}});
    // Hashed from the finished archive on the disk, so this has to follow write_zip.
    packs_info["gamedir"] = {{"pack_md5", md5_hex(read_file(m_paths.GAMEDIR_PACK_PATH))}, {"version", 7}};
}

// Both callbacks hold `this` and read the members when called: later changes to packs_info or
// server_version are seen, and the GameRoot must outlive the returned queries.
main_utils::ServerQueries GameRoot::server()
{
    return {
        [this] {
            ++packs_info_calls;
            return packs_info;
        },
        [this](const common::RecordValue& version) {
            ++version_calls;
            // Only a version held as an integer can match: with server_version 7, the number 7
            // does and a text "7" doesn't.
            const auto* number = version.get_if<std::int64_t>();
            return number && *number == server_version;
        },
    };
}

bool GameRoot::verify(bool is_force)
{
    // Progress values are appended to those of earlier runs, so a test comparing runs clears
    // `progress` in between.
    return main_utils::verify_game_integrity(
        env(), [this](double value) { progress.push_back(value); }, is_force);
}

} // namespace tw::test
