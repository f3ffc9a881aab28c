// The publishing tests' material: content, tool runs and an install kept current by the launcher's code.
#include "publish_fixture.h"

#include "core/common/zip.h"
#include "core/patch/patch_file.h"
#include "core/patch/patch_names.h"
#include "core/web/server_names.h"

#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace tw::test {
namespace fs = std::filesystem;

// Helpers here fill content folders, run the publishing tool as a separate process and read its
// results back, and GameInstall plays the launcher's part on the published tree.
// GameInstall::update gets the download list from verify, whose server answers come from the
// tree's files and whose list is caught by ListSink, then extracts or patches the entries in list
// order. Equal sizes and seeds give equal bytes on every run, since the C++ standard fixes the
// sequence of std::mt19937.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(engine() & 0xFF);
    return bytes;
}

void write_content(const fs::path& dir, const ContentLayout& layout)
{
    // Starts from nothing, so files of an earlier layout in the same folder do not end up in the
    // next release.
    fs::remove_all(dir);
    fs::create_directories(dir / "gamedir");
    for (const auto& [pack, bytes] : layout.packs)
        write_file(dir / (pack + ".tw"), bytes);
    for (const auto& [name, bytes] : layout.gamedir_files) {
        fs::create_directories((dir / "gamedir" / name).parent_path());
        write_file(dir / "gamedir" / name, bytes);
    }
}

ProcessResult run_publish(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> argv{TW_PUBLISH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = env;
    return run_process(argv, options);
}

nlohmann::json read_packs_info(const fs::path& tree)
{
    return nlohmann::json::parse(read_file(tree / "packs_info.json"));
}

std::string md5_of_text(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        out += hex;
    }
    return out;
}

std::string md5_of_file(const fs::path& file)
{
    return md5_of_text(read_file(file));
}

std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    // Directories are skipped, so an added or removed empty folder does not show in a comparison.
    // Keys use forward slashes on every platform.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
    return files;
}

namespace {

class ListSink : public main_utils::DownloadListSink
{
public:
    void init_download_list(const std::vector<std::string>& file_list) override { list = file_list; }
    void set_game_version(const common::RecordValue&, double) override {}
    std::vector<std::string> list;
};

} // namespace

// m_paths is computed from m_dir, which the class declares first and so builds first.
GameInstall::GameInstall()
    : m_paths(config::make_paths(m_dir.path() / "Tarnwick Launcher", m_dir.path(), m_dir.path()))
{
    fs::create_directories(m_paths.PACKS_DIR);
}

fs::path GameInstall::pack_path(const std::string& pack) const
{
    return m_paths.PACKS_DIR / (pack + ".tw");
}

std::vector<std::string> GameInstall::verify(const fs::path& tree)
{
    main_utils::ServerQueries server{
        [tree] {
            auto packs_info = read_packs_info(tree);
            web_utils::check_pack_list_names(packs_info); // as the launcher's fetch does
            return packs_info;
        },
        [tree](const common::RecordValue& version) {
            const auto* number = version.get_if<std::int64_t>();
            // The file must hold the number and one line feed, nothing else: version 2 matches
            // "2\n". A version that is not stored as a 64-bit integer counts as a mismatch.
            return number && std::to_string(*number) + "\n" == read_file(tree / "game_version_file.txt");
        },
    };
    ListSink sink;
    const bool current = main_utils::verify_game_integrity(
        {m_paths, server, sink}, [](double) {}, true);
    // The verdict must be "current" exactly when the list is empty. Throwing on the other two
    // combinations keeps a test from passing on either half alone.
    if (current != sink.list.empty())
        throw std::runtime_error("verification result and download list disagree");
    return sink.list;
}

std::vector<std::string> GameInstall::update(const fs::path& tree)
{
    const std::vector<std::string> entries = verify(tree);
    const fs::path unpacked = m_paths.TEMP_DIR / "unpacked";
    for (const std::string& entry : entries) {
        const auto parsed = patch::parse_path(entry);
        // A patch entry "patches/X/maps_X.patch" is read from
        // "binaries/patches/X/maps_X.patch.zip", a whole pack "packs/maps" from
        // "binaries/packs/maps.zip".
        const fs::path archive = tree / "binaries" / (entry + ".zip");
        if (!parsed.patch) {
            common::extract_zip(archive, m_paths.PACKS_DIR);
            continue;
        }
        // Emptied for each patch, so the folder holds only the current archive's files when the
        // patch is applied. Patches of one pack build on each other, as each rewrites the pack
        // file that the next one reads.
        fs::remove_all(unpacked);
        fs::create_directories(unpacked);
        common::extract_zip(archive, unpacked);
        patch::file_patch_inplace(pack_path(parsed.pack), unpacked / *parsed.patch);
    }
    return entries;
}

} // namespace tw::test
