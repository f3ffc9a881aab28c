// Publishing a release: the new tree is built beside the old one and takes its place only once checked.
#include "publish.h"

#include "console.h"
#include "content.h"
#include "core/common/digests.h"
#include "core/common/launcher_manifest.h"
#include "core/common/signatures.h"
#include "core/common/zip.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "file_ops.h"
#include "gamedir_archive.h"
#include "patch_writer.h"
#include "platform/c_files.h"
#include "progress_line.h"
#include "publish_error.h"
#include "release_check.h"
#include "server_tree.h"
#include "torrent_writer.h"
#include "xdelta.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// SHA-256 and size of a file, for the launcher's signed manifest.
std::pair<std::string, std::uint64_t> sha256_and_size(const fs::path& file)
{
    // A stream that cannot be opened gives empty digests, so failing to open and failing to read
    // end in the same error below. The stream is closed before that check, so the throw cannot
    // leak it.
    std::FILE* stream = platform::open_c_file(file, "rb");
    const auto digests = stream ? common::digests_of_open_file(stream) : std::nullopt;
    if (stream)
        std::fclose(stream);
    if (!digests)
        throw PublishError(fmt::format("Cannot read {}", file.string()));
    return {digests->sha256, digests->size};
}

// Runs before any folder is touched. The launcher options form a chain: a rollback needs the
// signing key, the key needs a launcher, and a launcher needs a valid version. Later checks, and
// write_launcher, rely on the earlier links already holding.
void check_options(const PublishOptions& options)
{
    if (options.version < 1 || options.version > MAX_VERSION)
        throw PublishError(fmt::format("Invalid version: {} (1 to {})", options.version, MAX_VERSION));
    if (options.history < 1)
        throw PublishError("Invalid history: at least 1 patch per pack is kept");
    if (options.access_status != 1 && options.access_status != 2)
        throw PublishError(
            fmt::format("Invalid access status: {} (1 maintenance, 2 open)", options.access_status));
    if (options.signing_key && !options.launcher)
        throw PublishError("--signing-key signs the launcher build: it needs --launcher");
    if (options.launcher_rollback && !options.signing_key)
        throw PublishError("--launcher-rollback is said in the signed manifest: it needs --signing-key");
    // The comparison of two booleans demands both or neither: a bound without the rollback flag is
    // refused just like the flag without a bound. The launcher and its version are paired the same
    // way below.
    if (options.launcher_rollback != !options.launcher_replaces_at_most.empty())
        throw PublishError("A launcher rollback needs both --launcher-rollback and --replaces-at-most");
    if (options.launcher && !common::is_launcher_version(options.launcher_version))
        throw PublishError(
            fmt::format("Invalid launcher version: {} (dotted decimal numbers, such as 1.0.2.127)",
                        options.launcher_version));
    if (options.launcher.has_value() != !options.launcher_version.empty())
        throw PublishError("A launcher build needs both --launcher and --launcher-version");
    if (options.launcher) {
        std::error_code error;
        if (!fs::is_regular_file(*options.launcher, error))
            throw PublishError(fmt::format("Launcher build not found: {}", options.launcher->string()));
        for (const char c : options.launcher_version)
            if (c <= ' ' || c == 0x7f)
                throw PublishError(fmt::format("Invalid launcher version: \"{}\"", options.launcher_version));
    }
    if (options.launcher_rollback) {
        const auto order =
            common::compare_launcher_versions(options.launcher_replaces_at_most, options.launcher_version);
        if (!order || *order <= 0)
            throw PublishError(fmt::format(
                "Invalid --replaces-at-most: {} (the newest launcher version the rollback may replace: "
                "dotted decimal numbers, newer than the launcher build's version {})",
                options.launcher_replaces_at_most, options.launcher_version));
    }
    for (const auto& url : options.announce_urls)
        if (url.empty())
            throw PublishError("Invalid announce URL: empty");
    // write_torrents looks at the last character of each web seed, which is undefined for an empty
    // string, so an empty one has to be stopped here.
    for (const auto& url : options.web_seeds)
        if (url.empty())
            throw PublishError("Invalid web seed: empty");
}

// The tree's path without a trailing separator, so that siblings are named beside it, not inside it.
fs::path normal_tree_path(const fs::path& tree)
{
    // A path such as "/srv/tree/" has an empty last component after normalising, and parent_path
    // turns it into "/srv/tree". Without that step sibling() would give "/srv/tree/.publish-new",
    // a folder inside the very tree that is to be renamed.
    fs::path path = fs::absolute(tree).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    return path;
}

// Appends to the whole folder name: "/srv/tree" with ".publish-old" gives "/srv/tree.publish-old".
// Staying in the same parent folder normally keeps both on one file system, which the renames in
// swap_in need.
fs::path sibling(const fs::path& tree, const std::string& suffix)
{
    return tree.parent_path() / (tree.filename().string() + suffix);
}

// Removes the folders of one run however it ends.
class ScratchFolders
{
public:
    explicit ScratchFolders(std::vector<fs::path> folders) : m_folders(std::move(folders))
    {
        // Leftovers of an interrupted run are deleted before the folders are created, so old files
        // cannot slip into the new release.
        clear();
        for (const auto& folder : m_folders) {
            std::error_code error;
            fs::create_directories(folder, error);
            if (error)
                throw PublishError(fmt::format("Cannot create {}: {}", folder.string(), error.message()));
        }
    }
    ~ScratchFolders() { clear(); }
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;

private:
    // Errors are dropped because this also runs in the destructor, possibly while an exception is
    // on its way. After a successful swap_in the staging folder has been renamed away, and
    // removing a path that does not exist is no error.
    void clear()
    {
        for (const auto& folder : m_folders) {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }
    std::vector<fs::path> m_folders;
};

// Writes an archive holding the one file. Release checking later looks for that file by name
// inside the archive, so the file must already carry its final name, "<pack>.tw" or the patch
// name, when it gets here.
void zip_one(const fs::path& file, const fs::path& archive)
{
    std::error_code error;
    fs::create_directories(archive.parent_path(), error);
    ProgressLine line("archiving " + file.filename().string(), size_of(file));
    if (!common::create_zip(archive, {file}, [&](std::uint64_t read) { line.update(read); }))
        throw PublishError(fmt::format("Cannot write the archive {}", archive.string()));
}

// Builds the complete release in the staging folder, with the work folder for intermediate files;
// the old tree is only read. The options are held by reference and must outlive the builder.
// Hashes and changed packs pile up in the members, so run() is meant for one call per object.
class ReleaseBuilder
{
public:
    ReleaseBuilder(const PublishOptions& options, fs::path tree, fs::path staging, fs::path work)
        : m_options(options), m_tree(std::move(tree)), m_staging(std::move(staging)), m_work(std::move(work))
    {}

    // Of every torrent `run` wrote.
    const std::vector<std::string>& info_hashes() const { return m_info_hashes; }

    void run()
    {
        const Content content = scan_content(m_options.content);
        const XdeltaEncoder encoder;
        // The old release is read before anything is built, since its version bounds the new one
        // and its pack list decides which packs changed. The new version must be strictly greater:
        // with the tree at 7, publishing 7 fails and 8 goes through.
        m_previous = read_previous_release(m_tree);
        if (m_previous && m_options.version <= m_previous->version)
            throw PublishError(fmt::format("Version {} is not greater than the tree's current version {}",
                                           m_options.version, m_previous->version));
        say("publishing version {} into {}{}", m_options.version, m_tree.string(),
            m_previous ? fmt::format(" (previous release: version {})", m_previous->version) : std::string());

        std::map<std::string, fs::path> packs = content.packs;
        const fs::path gamedir_pack = m_work / (std::string(GAMEDIR_PACK) + ".tw");
        say("gamedir: archiving {}", content.gamedir.string());
        write_gamedir_archive(content.gamedir, gamedir_pack);
        packs.emplace(GAMEDIR_PACK, gamedir_pack);

        // Each pack's files go into staging while its entry goes into the pack list. A pack of the
        // old release that is no longer in the content gets no entry here, and keep_foreign_files
        // does not carry its archives over, so it drops out of the release.
        for (const auto& [pack, file] : packs)
            m_packs_info[pack] = publish_pack(pack, file, encoder);

        write_launcher();
        keep_foreign_files();
        write_text(m_staging / SERVER_ACCESS_FILE, fmt::format("{}\n", m_options.access_status));
        write_text(m_staging / GAME_VERSION_FILE, fmt::format("{}\n", m_options.version));
        write_text(m_staging / PACKS_INFO_FILE, m_packs_info.dump(2) + "\n");
        // Has to follow the pack loop: it walks the finished pack list and hashes the archives
        // that publish_pack placed in staging.
        write_torrents();

        say("checking the archives and patch chains of {} changed pack(s)", m_changed.size());
        // Only packs whose MD5 changed, or that are new, are unpacked and patched again; unchanged
        // packs reuse what the old tree held. A failure throws before publish() reaches swap_in,
        // so the old tree is still in place.
        check_release(m_staging, m_packs_info, m_changed, m_work / "check");
    }

private:
    // Places one pack's archive, history and patches in staging and returns its entry for the pack
    // list. There are three outcomes: unchanged (old files and chain reused), changed with a
    // useful patch (chain extended), and whole pack only (empty chain), which covers new packs, a
    // lost predecessor and a patch that saves nothing.
    nlohmann::json publish_pack(const std::string& pack, const fs::path& file, const XdeltaEncoder& encoder)
    {
        const std::string md5 = md5_of(file);
        // Points into m_previous, which does not change while packs are published. It stays null
        // for a first release and for a pack the old release did not list.
        const nlohmann::json* old = nullptr;
        if (m_previous && m_previous->packs_info.contains(pack))
            old = &m_previous->packs_info.at(pack);
        nlohmann::json info = {
            {"pack_md5", md5}, {"version", m_options.version}, {"patches", nlohmann::json::array()}};

        // Equal MD5s mean the old archive can be reused without compressing again; it is rebuilt
        // from the content only if it has gone missing. The entry still carries the new release's
        // version, and the chain is kept without an added patch.
        if (old && old->at("pack_md5") == md5) {
            say("pack {}: unchanged ({})", pack, md5);
            const fs::path old_archive = archive_path(m_tree, pack_entry(pack));
            std::error_code error;
            if (fs::is_regular_file(old_archive, error))
                link_or_copy(old_archive, archive_path(m_staging, pack_entry(pack)));
            else
                zip_one(file, archive_path(m_staging, pack_entry(pack)));
            keep_history(pack, md5, file);
            info["patches"] = keep_chain(pack, old->value("patches", nlohmann::json::array()), std::nullopt);
            return info;
        }

        say("pack {}: {} ({}), archiving", pack, old ? "changed" : "new", md5);
        m_changed.insert(pack);
        const fs::path archive = archive_path(m_staging, pack_entry(pack));
        zip_one(file, archive);
        // The uncompressed pack is stored under its MD5 so that the next release finds it in
        // previous_pack and can make a patch from it without unpacking the archive.
        duplicate_file(file, history_pack_path(m_staging, pack, md5));
        if (!old)
            return info;

        const std::string old_md5 = old->at("pack_md5");
        // Having no usable predecessor is not an error. The entry keeps its empty patch list, and
        // clients fetch the whole pack.
        const auto source = previous_pack(pack, old_md5);
        if (!source) {
            say("pack {}: the previous pack file is not kept; no patch, the whole pack is downloaded", pack);
            return info;
        }
        const std::string label = patch_label(m_previous->version, m_options.version);
        const std::string patch_name = fmt::format("{}_{}.patch", pack, label);
        const fs::path patch_file = m_work / "patches" / patch_name;
        std::error_code error;
        fs::create_directories(patch_file.parent_path(), error);
        {
            // Progress is counted in whole chunks, but the last one may be partial, hence the cap:
            // for a pack of 2.5 chunks, the third piece would report 3 chunks and is cut to 2.5.
            // When no progress line is active, each piece gets a message of its own instead.
            const std::uint64_t new_size = size_of(file);
            ProgressLine line(fmt::format("pack {}: patch {}", pack, label), new_size);
            write_patch_file(*source, file, patch_file, m_work / "pieces", encoder, patch::CHUNK_SIZE,
                             [&](std::uint64_t done, std::uint64_t count) {
                                 if (line.active())
                                     line.update(std::min(new_size, done * patch::CHUNK_SIZE));
                                 else
                                     say("pack {}: patch {}: piece {} of {}", pack, label, done, count);
                             });
        }
        // Zipped aside first: a patch left out must leave no trace in the tree.
        const fs::path patch_archive = m_work / "archives" / (patch_name + ".zip");
        zip_one(patch_file, patch_archive);
        fs::remove(patch_file, error);
        const auto patch_size = size_of(patch_archive);
        const auto pack_size = size_of(archive);
        // Sizes are compared as zipped, which is what would be downloaded; a tie counts as no
        // gain. Returning here leaves the patch list empty, because the older patches end at the
        // previous pack and without this link they cannot reach the new one.
        if (patch_size >= pack_size) {
            say("pack {}: patch {} ({} bytes) is not smaller than the pack's archive ({} bytes): not "
                "published; "
                "earlier patches no longer lead to this pack",
                pack, label, patch_size, pack_size);
            fs::remove(patch_archive, error);
            return info;
        }
        say("pack {}: patch {}: {} bytes (the pack's archive: {} bytes)", pack, label, patch_size, pack_size);
        link_or_copy(patch_archive, archive_path(m_staging, patch_entry(label, pack)));
        fs::remove(patch_archive, error);
        // The patch's source has to be in the new tree's history: check_chain needs a kept source
        // to start from and throws when a non-empty chain has none.
        link_or_copy(*source, history_pack_path(m_staging, pack, old_md5));
        info["patches"] = keep_chain(pack, old->value("patches", nlohmann::json::array()),
                                     nlohmann::json{{"from_to", label}, {"src_pack_md5", old_md5}});
        return info;
    }

    // The previous release's pack file: kept in the history, or else unpacked from its archive.
    std::optional<fs::path> previous_pack(const std::string& pack, const std::string& old_md5)
    {
        std::error_code error;
        const fs::path kept = history_pack_path(m_tree, pack, old_md5);
        if (fs::is_regular_file(kept, error))
            return kept;
        const fs::path old_archive = archive_path(m_tree, pack_entry(pack));
        if (!fs::is_regular_file(old_archive, error))
            return std::nullopt;
        const fs::path folder = m_work / "previous" / pack;
        fs::create_directories(folder, error);
        // A damaged archive only costs the patch: the failure becomes an empty result and
        // publish_pack falls back to the whole pack.
        try {
            common::extract_zip(old_archive, folder);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const fs::path file = folder / (pack + ".tw");
        // The unpacked file must match the MD5 in the old pack list, since that MD5 is published
        // as the patch's source. The existence test comes first so that a missing file is never
        // hashed.
        if (!fs::is_regular_file(file, error) || md5_of(file) != old_md5)
            return std::nullopt;
        return file;
    }

    // Carries the current pack's uncompressed file into the new tree's history. If the old tree
    // lacks it, the content file serves instead, as the caller has found its MD5 equal to the
    // listed one.
    void keep_history(const std::string& pack, const std::string& md5, const fs::path& file)
    {
        std::error_code error;
        const fs::path kept = history_pack_path(m_tree, pack, md5);
        if (fs::is_regular_file(kept, error))
            link_or_copy(kept, history_pack_path(m_staging, pack, md5));
        else
            duplicate_file(file, history_pack_path(m_staging, pack, md5));
    }

    // The earlier patches still published (archive in the tree) followed by `added`, at most `history`
    // of them, newest last. A chain whose labels would not sort in order is not continued.
    nlohmann::json keep_chain(const std::string& pack, const nlohmann::json& old_chain,
                              const std::optional<nlohmann::json>& added)
    {
        std::vector<nlohmann::json> chain;
        // Patches apply one after another, so a missing archive makes everything up to and
        // including it useless. With patches A, B, C and no archive for B, A is collected, B
        // empties the list and C alone remains.
        for (const auto& patch : old_chain) {
            std::error_code error;
            if (!fs::is_regular_file(archive_path(m_tree, patch_entry(patch.at("from_to"), pack)), error))
                chain.clear(); // a gap: the patches before it no longer lead anywhere
            else
                chain.push_back(patch);
        }
        if (added) {
            // Labels are compared as text, which matches version order because patch_label pads
            // the numbers with zeros. If the last old label is not below the new one, the old
            // patches are dropped and the chain restarts with the added patch.
            if (!chain.empty() &&
                chain.back().at("from_to").get<std::string>() >= added->at("from_to").get<std::string>())
                chain.clear();
            chain.push_back(*added);
        }
        // Trims from the front, so the oldest patches go first. With a history of 3, three old
        // patches and one added make 4, and the first is erased.
        if (chain.size() > m_options.history)
            chain.erase(chain.begin(), chain.end() - m_options.history);

        nlohmann::json kept = nlohmann::json::array();
        for (const auto& patch : chain) {
            const std::string label = patch.at("from_to");
            const std::string src = patch.at("src_pack_md5");
            // The added patch is skipped because publish_pack has already placed its archive and
            // source in staging. For the others both are carried over here. Sources of trimmed
            // patches are not, which is how the history stays bounded.
            if (!added || label != added->at("from_to").get<std::string>()) {
                link_or_copy(archive_path(m_tree, patch_entry(label, pack)),
                             archive_path(m_staging, patch_entry(label, pack)));
                std::error_code error;
                const fs::path source = history_pack_path(m_tree, pack, src);
                // A missing source does not remove the patch from the chain: the patch's archive
                // is enough for clients, and check_chain starts at the first patch whose source is
                // still kept.
                if (fs::is_regular_file(source, error))
                    link_or_copy(source, history_pack_path(m_staging, pack, src));
            }
            kept.push_back(patch);
        }
        return kept;
    }

    // Either publishes a new launcher build or carries the old launcher files over, never a mix. A
    // new build without a signing key therefore gets no manifest: the old one describes a
    // different executable, and the early return keeps it out.
    void write_launcher()
    {
        const fs::path dir = m_staging / LAUNCHER_DIR;
        if (m_options.launcher) {
            say("launcher: version {}", m_options.launcher_version);
            // The checksum and the manifest digests are taken from the staged copy, not from the
            // operator's file, so they describe the bytes that are actually published.
            duplicate_file(*m_options.launcher, dir / LAUNCHER_EXE);
            write_text(dir / LAUNCHER_VERSION_FILE, m_options.launcher_version + "\n");
            write_text(dir / LAUNCHER_CHECKSUM_FILE, md5_of(dir / LAUNCHER_EXE) + "\n");
            if (m_options.signing_key) {
                // The manifest and its signature are what launchers check; a signature of the bare
                // executable is not written: under the same key it would be a second kind of signed bytes.
                const auto digests = sha256_and_size(dir / LAUNCHER_EXE);
                const std::string manifest = common::write_launcher_manifest(
                    {.product = std::string(config::LAUNCHER_NAME),
                     .version = m_options.launcher_version,
                     .size = digests.second,
                     .sha256 = digests.first,
                     .rollback = m_options.launcher_rollback,
                     .replaces_at_most = m_options.launcher_replaces_at_most});
                // The signature is made over bytes derived from this exact manifest string, and
                // the same string is written below without an added newline. Changing the text
                // between signing and writing would break verification.
                const auto signature = common::sign_bytes(*m_options.signing_key,
                                                          common::launcher_manifest_signed_bytes(manifest));
                const auto key = common::public_key_hex(*m_options.signing_key);
                // Both the signature and the public key must be available, and the key must pass
                // the soundness test, before either file is written. Any failure aborts the whole
                // publication.
                if (!signature || !key)
                    throw PublishError(
                        fmt::format("Cannot sign the launcher with {} (an Ed25519 private key in PEM)",
                                    m_options.signing_key->string()));
                if (!config::is_sound_ed25519_public_key(*key))
                    throw PublishError(fmt::format("The key {} is degenerate: launchers refuse it",
                                                   m_options.signing_key->string()));
                write_text(dir / common::LAUNCHER_MANIFEST_FILE, manifest);
                write_text(dir / common::LAUNCHER_MANIFEST_SIGNATURE_FILE, *signature);
                say("launcher: signed{}, public key {}",
                    m_options.launcher_rollback ? fmt::format(" as a rollback of versions up to {}",
                                                              m_options.launcher_replaces_at_most)
                                                : std::string(),
                    *key);
            }
            return;
        }
        std::error_code error;
        const fs::path old_dir = m_tree / LAUNCHER_DIR;
        // Files the old tree lacks are skipped, so a first release published without a launcher
        // build simply has none.
        for (const std::string_view name :
             {LAUNCHER_EXE, LAUNCHER_VERSION_FILE, LAUNCHER_CHECKSUM_FILE, common::LAUNCHER_MANIFEST_FILE,
              common::LAUNCHER_MANIFEST_SIGNATURE_FILE})
            if (fs::is_regular_file(old_dir / name, error))
                link_or_copy(old_dir / name, dir / name);
    }

    // Files an operator put into the tree beside the release (a news file, a robots.txt) stay.
    void keep_foreign_files()
    {
        if (!m_previous)
            return;
        // Top-level names that this run writes itself. They are skipped so that outdated archives,
        // torrents and history do not return; whatever is still needed from them has been linked
        // by the pack and launcher steps. Only the top level is compared, so a "binaries" folder
        // inside a foreign folder is kept.
        const std::set<std::string> owned{std::string(SERVER_ACCESS_FILE),
                                          std::string(GAME_VERSION_FILE),
                                          std::string(PACKS_INFO_FILE),
                                          std::string(LAUNCHER_DIR),
                                          std::string(HISTORY_DIR),
                                          "binaries",
                                          "torrents"};
        for (const auto& top : fs::directory_iterator(m_tree)) {
            if (owned.count(top.path().filename().string()))
                continue;
            if (!top.is_directory()) {
                link_or_copy(top.path(), m_staging / top.path().filename());
                continue;
            }
            // Walks a foreign folder and rebuilds each file's path relative to the tree, so nested
            // files keep their place. Only files are carried over; an empty folder does not
            // reappear.
            for (const auto& entry : fs::recursive_directory_iterator(top.path()))
                if (entry.is_regular_file())
                    link_or_copy(entry.path(), m_staging / fs::relative(entry.path(), m_tree));
        }
    }

    void write_torrents()
    {
        std::vector<std::string> entries;
        // Lists each pack's archive followed by its patches, oldest first. Since the list comes
        // from the pack entries, a patch that was left out gets no torrent.
        for (const auto& [pack, info] : m_packs_info.items()) {
            entries.push_back(pack_entry(pack));
            for (const auto& patch : info.at("patches"))
                entries.push_back(patch_entry(patch.at("from_to"), pack));
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& entry = entries[i];
            say("torrent {} of {}: {}", i + 1, entries.size(), entry);
            std::vector<std::string> seeds;
            // The seed is taken by value because a slash may be added. Both "mirror" and "mirror/"
            // give "mirror/binaries/packs/<pack>.zip", the same layout archive_path uses inside
            // the tree.
            for (std::string base : m_options.web_seeds) {
                if (base.back() != '/')
                    base += '/';
                seeds.push_back(base + "binaries/" + entry + ".zip");
            }
            const fs::path archive = archive_path(m_staging, entry);
            ProgressLine line("hashing " + archive.filename().string(), size_of(archive));
            m_info_hashes.push_back(write_torrent(archive, torrent_path(m_staging, entry),
                                                  m_options.announce_urls, seeds,
                                                  [&](std::uint64_t hashed) { line.update(hashed); }));
        }
    }

    const PublishOptions& m_options;
    fs::path m_tree;
    fs::path m_staging;
    fs::path m_work;
    std::optional<PreviousRelease> m_previous;
    nlohmann::json m_packs_info = nlohmann::json::object();
    std::set<std::string> m_changed;
    std::vector<std::string> m_info_hashes;
};

// Two renames: the old tree is out of place only between them, and is put back if the second fails.
void swap_in(const fs::path& staging, const fs::path& tree)
{
    std::error_code error;
    const bool had_tree = fs::exists(tree, error);
    const fs::path old = sibling(tree, ".publish-old");
    // A leftover from an earlier run has to go first, because renaming a folder onto one that is
    // not empty fails.
    fs::remove_all(old, error);
    if (had_tree) {
        fs::rename(tree, old, error);
        if (error)
            throw PublishError(fmt::format("Cannot move {} aside: {}", tree.string(), error.message()));
    }
    fs::rename(staging, tree, error);
    if (error) {
        // The reason is copied out before the rename back, which reuses the same error variable
        // and would overwrite it.
        const std::string reason = error.message();
        if (had_tree)
            fs::rename(old, tree, error);
        throw PublishError(fmt::format("Cannot put the new tree in place of {}: {}", tree.string(), reason));
    }
    // The new tree is already in place, so failing to delete the old one is ignored; the next run
    // clears it before its own swap.
    fs::remove_all(old, error);
}

} // namespace

// Everything that can fail on bad input or a bad build comes before swap_in. The scratch folders
// must live until after the swap, as staging is what gets renamed into place.
void publish(const PublishOptions& options)
{
    check_options(options);
    std::error_code error;
    if (!fs::is_directory(options.content, error))
        throw PublishError(fmt::format("Content folder not found: {}", options.content.string()));
    const fs::path tree = normal_tree_path(options.tree);
    fs::create_directories(tree.parent_path(), error);
    if (error)
        throw PublishError(fmt::format("Cannot create {}: {}", tree.parent_path().string(), error.message()));

    const fs::path staging = sibling(tree, ".publish-new");
    const fs::path work = sibling(tree, ".publish-work");
    const ScratchFolders scratch({staging, work});
    ReleaseBuilder builder(options, tree, staging, work);
    builder.run();
    swap_in(staging, tree);
    // Written after the swap, so a run that fails earlier leaves an existing whitelist untouched.
    if (options.tracker_whitelist) {
        std::string lines;
        for (const auto& hash : builder.info_hashes())
            lines += hash + "\n";
        write_text(*options.tracker_whitelist, lines);
        say("tracker whitelist: {} torrents in {}", builder.info_hashes().size(),
            options.tracker_whitelist->string());
    }
    say("published version {} into {}", options.version, tree.string());
}

} // namespace tw::publish
