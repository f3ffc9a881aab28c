// tarnwick-publish end to end: releases published into one tree, read back with the launcher's own
// verification, zip extraction, patcher and libtorrent.
#include "core/common/launcher_manifest.h"
#include "core/common/signatures.h"
#include "core/common/zip.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

const std::string ANNOUNCE = "http://127.0.0.1:6969/announce";
const std::string WEB_SEED = "https://127.0.0.1:8444/";
const std::string L12 = "0000000001to0000000002";
const std::string L23 = "0000000002to0000000003";
const std::string L34 = "0000000003to0000000004";

std::string with_change(std::string bytes, std::size_t at, const std::string& text)
{
    bytes.replace(at, text.size(), text);
    return bytes;
}

class PublishedTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        v1.packs = {{"maps", random_bytes(300000, 1)}, {"sounds", random_bytes(120000, 2)}};
        v1.gamedir_files = {{"game/x64/start_protected_game.exe", "#!/bin/sh\necho ran\n"},
                            {"game/data/a.txt", "data a"},
                            {"game/x64/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe", "setup"}};
        v2 = v1;
        v2.packs["maps"] = with_change(v1.packs["maps"], 1000, "changed in v2") + "grown";
        v2.packs["fonts"] = random_bytes(50000, 3);
        v2.gamedir_files["game/data/a.txt"] = "data a, second edition";
    }

    ProcessResult publish(const ContentLayout& layout, int version, std::vector<std::string> extra = {})
    {
        write_content(content, layout);
        std::vector<std::string> args{"--content",  content.string(), "--version",  std::to_string(version),
                                      "--tree",     tree.string(),    "--announce", ANNOUNCE,
                                      "--web-seed", WEB_SEED};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_publish(args);
    }

    void publish_ok(const ContentLayout& layout, int version, std::vector<std::string> extra = {})
    {
        const ProcessResult result = publish(layout, version, std::move(extra));
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    }

    // Every pack of the install has the MD5 the tree lists, and the verification finds nothing to do.
    void expect_current(GameInstall& install)
    {
        const auto packs_info = read_packs_info(tree);
        for (const auto& [pack, info] : packs_info.items())
            EXPECT_EQ(md5_of_file(install.pack_path(pack)), info.at("pack_md5")) << pack;
        EXPECT_TRUE(install.verify(tree).empty());
    }

    ScratchDir dir;
    fs::path content = dir / "content";
    fs::path tree = dir / "server" / "tree";
    ContentLayout v1;
    ContentLayout v2;
};

TEST_F(PublishedTree, FirstReleaseHoldsEveryServerFile)
{
    write_file(dir / "launcher.exe", "launcher build 128");
    publish_ok(v1, 1, {"--launcher", (dir / "launcher.exe").string(), "--launcher-version", "1.0.2.128"});

    EXPECT_EQ(read_file(tree / "server_access_file.txt"), "2\n");
    EXPECT_EQ(read_file(tree / "game_version_file.txt"), "1\n");
    EXPECT_EQ(read_file(tree / "launcher/update.exe"), "launcher build 128");
    EXPECT_EQ(read_file(tree / "launcher/launcher_version_file.txt"), "1.0.2.128\n");
    EXPECT_EQ(read_file(tree / "launcher/launcher_checksum_file.txt"),
              md5_of_text("launcher build 128") + "\n");

    const auto packs_info = read_packs_info(tree);
    EXPECT_EQ(packs_info.size(), 3u);
    EXPECT_EQ(packs_info.at("maps").at("pack_md5"), md5_of_text(v1.packs["maps"]));
    for (const auto& [pack, info] : packs_info.items()) {
        EXPECT_EQ(info.at("version"), 1) << pack;
        EXPECT_EQ(info.at("patches"), nlohmann::json::array()) << pack;
        EXPECT_TRUE(fs::is_regular_file(tree / "binaries/packs" / (pack + ".zip"))) << pack;
        EXPECT_TRUE(fs::is_regular_file(tree / "torrents/packs" / (pack + ".torrent"))) << pack;
    }
    EXPECT_FALSE(fs::exists(dir / "server/tree.publish-new"));
    EXPECT_FALSE(fs::exists(dir / "server/tree.publish-work"));

    // An empty root gets every pack whole; the game folder comes out of gamedir.tw with its paths.
    GameInstall install;
    auto entries = install.update(tree);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"packs/gamedir", "packs/maps", "packs/sounds"}));
    expect_current(install);
    EXPECT_EQ(read_file(install.root() / "game/x64/start_protected_game.exe"), "#!/bin/sh\necho ran\n");
    EXPECT_EQ(read_file(install.root() / "game/x64/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe"), "setup");
}

// A signed launcher build gets its manifest and the signature of that manifest behind its context, nothing
// signed without it: no signature of the bare executable, none carried over from an older tree. A
// rollback's manifest names its bound.
TEST_F(PublishedTree, SignedLauncherHasOnlyTheManifestSignedInItsContext)
{
    const fs::path key = dir / "signing.pem";
    ASSERT_EQ(run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()})
                  .exit_status,
              0);
    const auto public_key = common::public_key_hex(key);
    ASSERT_TRUE(public_key);
    write_file(dir / "launcher.exe", "launcher build 128");
    const std::vector<std::string> launcher{"--launcher", (dir / "launcher.exe").string(), "--signing-key",
                                            key.string()};
    const auto signed_manifest = [&] {
        const std::string text = read_file(tree / "launcher/update.exe.manifest");
        const std::string signature = read_file(tree / "launcher/update.exe.manifest.sig");
        EXPECT_TRUE(
            common::verify_signature(*public_key, common::launcher_manifest_signed_bytes(text), signature));
        EXPECT_FALSE(common::verify_signature(*public_key, text, signature)) << "signed without the context";
        EXPECT_FALSE(fs::exists(tree / "launcher/update.exe.sig"));
        return common::read_launcher_manifest(text);
    };

    std::vector<std::string> first = launcher;
    first.insert(first.end(), {"--launcher-version", "1.0.2.128"});
    publish_ok(v1, 1, first);
    auto manifest = signed_manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, "1.0.2.128");
    EXPECT_FALSE(manifest->rollback);

    std::vector<std::string> rollback = launcher;
    rollback.insert(rollback.end(), {"--launcher-version", "1.0.2.126", "--launcher-rollback",
                                     "--replaces-at-most", "1.0.2.128"});
    publish_ok(v1, 2, rollback);
    manifest = signed_manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, "1.0.2.126");
    EXPECT_TRUE(manifest->rollback);
    EXPECT_EQ(manifest->replaces_at_most, "1.0.2.128");

    // A release without a launcher build keeps the signed files as they are, but not the bare
    // signature an older tool wrote beside them.
    write_file(tree / "launcher/update.exe.sig", "a bare signature an older tool wrote");
    publish_ok(v2, 3);
    manifest = signed_manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->replaces_at_most, "1.0.2.128");
}

TEST_F(PublishedTree, SecondReleasePatchesChangedPacksAndKeepsTheRest)
{
    write_file(dir / "launcher.exe", "launcher build 128");
    publish_ok(v1, 1,
               {"--launcher", (dir / "launcher.exe").string(), "--launcher-version", "1.0.2.128",
                "--access-status", "1"});
    EXPECT_EQ(read_file(tree / "server_access_file.txt"), "1\n");
    GameInstall install;
    install.update(tree);
    const auto v1_info = read_packs_info(tree);
    const auto sounds_archive = read_file(tree / "binaries/packs/sounds.zip");
    fs::create_directories(tree / "launcher_news");
    write_file(tree / "launcher_news/en", R"({"news": []})");

    publish_ok(v2, 2);
    const auto packs_info = read_packs_info(tree);
    EXPECT_EQ(read_file(tree / "game_version_file.txt"), "2\n");
    EXPECT_EQ(read_file(tree / "server_access_file.txt"), "2\n");
    // A release without a launcher build keeps the published one.
    EXPECT_EQ(read_file(tree / "launcher/update.exe"), "launcher build 128");
    EXPECT_EQ(read_file(tree / "launcher/launcher_version_file.txt"), "1.0.2.128\n");
    // So do files an operator put beside the release.
    EXPECT_EQ(read_file(tree / "launcher_news/en"), R"({"news": []})");
    EXPECT_EQ(packs_info.at("maps").at("patches"),
              (nlohmann::json::array({{{"from_to", L12}, {"src_pack_md5", md5_of_text(v1.packs["maps"])}}})));
    EXPECT_EQ(packs_info.at("gamedir").at("patches"),
              (nlohmann::json::array(
                  {{{"from_to", L12}, {"src_pack_md5", v1_info.at("gamedir").at("pack_md5")}}})));
    EXPECT_EQ(packs_info.at("sounds").at("pack_md5"), v1_info.at("sounds").at("pack_md5"));
    EXPECT_EQ(packs_info.at("sounds").at("patches"), nlohmann::json::array());
    EXPECT_EQ(read_file(tree / "binaries/packs/sounds.zip"), sounds_archive);
    EXPECT_EQ(packs_info.at("fonts").at("patches"), nlohmann::json::array());
    for (const auto& [pack, info] : packs_info.items())
        EXPECT_EQ(info.at("version"), 2) << pack;
    // The patch archive holds the patch file under its name at its root.
    EXPECT_EQ(common::get_zip_files_list(tree / "binaries/patches" / L12 / ("maps_" + L12 + ".patch.zip")),
              std::vector<std::string>{"maps_" + L12 + ".patch"});

    // The launcher's verification plans patches for the changed packs and the new pack whole; applied,
    // they give the listed MD5s.
    auto entries = install.update(tree);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"packs/fonts", "patches/" + L12 + "/gamedir_" + L12 + ".patch",
                                        "patches/" + L12 + "/maps_" + L12 + ".patch"}));
    expect_current(install);
    EXPECT_EQ(read_file(install.root() / "game/data/a.txt"), "data a, second edition");
}

TEST_F(PublishedTree, ChainsGrowOldestFirstAndKeepOnlyTheLastPatches)
{
    ContentLayout v3 = v2;
    v3.packs["maps"] = with_change(v2.packs["maps"], 200000, "changed in v3");
    ContentLayout v4 = v3;
    v4.packs["maps"] = with_change(v3.packs["maps"], 5, "changed in v4");

    publish_ok(v1, 1);
    GameInstall at_v1;
    at_v1.update(tree);
    publish_ok(v2, 2);
    GameInstall at_v2;
    at_v2.update(tree);
    publish_ok(v3, 3); // the game folder is written anew with equal content: no patch for it
    EXPECT_EQ(read_packs_info(tree).at("gamedir").at("patches").size(), 1u);

    const auto maps = read_packs_info(tree).at("maps").at("patches");
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].at("from_to"), L12);
    EXPECT_EQ(maps[1].at("from_to"), L23);
    EXPECT_EQ(maps[1].at("src_pack_md5"), md5_of_text(v2.packs["maps"]));

    // With two patches kept, the oldest goes, with its archive and torrent.
    publish_ok(v4, 4, {"--history", "2"});
    const auto kept = read_packs_info(tree).at("maps").at("patches");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].at("from_to"), L23);
    EXPECT_EQ(kept[1].at("from_to"), L34);
    EXPECT_FALSE(fs::exists(tree / "binaries/patches" / L12 / ("maps_" + L12 + ".patch.zip")));
    EXPECT_FALSE(fs::exists(tree / "torrents/patches" / L12 / ("maps_" + L12 + ".patch.torrent")));

    // v2's maps walks the whole chain; v1's maps is no source any more and comes whole.
    const auto from_v2 = at_v2.update(tree);
    EXPECT_EQ(std::count(from_v2.begin(), from_v2.end(), "patches/" + L23 + "/maps_" + L23 + ".patch"), 1);
    EXPECT_EQ(std::count(from_v2.begin(), from_v2.end(), "patches/" + L34 + "/maps_" + L34 + ".patch"), 1);
    expect_current(at_v2);
    const auto from_v1 = at_v1.update(tree);
    EXPECT_EQ(std::count(from_v1.begin(), from_v1.end(), "packs/maps"), 1);
    expect_current(at_v1);
}

// A release may bring a pack back to what an earlier one held (a change withdrawn): its history file
// is then the source of an older patch and of the next one too.
TEST_F(PublishedTree, ReleaseReturningToEarlierContentPublishesAndInstalls)
{
    ContentLayout v3 = v2;
    v3.packs["maps"] = v1.packs["maps"];
    ContentLayout v4 = v3;
    v4.packs["maps"] = with_change(v3.packs["maps"], 200000, "changed in v4");

    publish_ok(v1, 1);
    GameInstall at_v1;
    at_v1.update(tree);
    publish_ok(v2, 2);
    GameInstall at_v2;
    at_v2.update(tree);
    publish_ok(v3, 3);
    publish_ok(v4, 4);

    const auto maps = read_packs_info(tree).at("maps").at("patches");
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].at("src_pack_md5"), md5_of_text(v1.packs["maps"]));
    EXPECT_EQ(maps[2].at("src_pack_md5"), md5_of_text(v1.packs["maps"]));
    at_v1.update(tree);
    expect_current(at_v1);
    at_v2.update(tree);
    expect_current(at_v2);
}

TEST_F(PublishedTree, PatchNotSmallerThanThePackIsLeftOutAndEndsTheChain)
{
    publish_ok(v1, 1);
    publish_ok(v2, 2);
    ContentLayout v3 = v2;
    v3.packs["maps"] = random_bytes(v2.packs["maps"].size(), 99); // nothing in common with v2
    publish_ok(v3, 3);

    const auto packs_info = read_packs_info(tree);
    EXPECT_EQ(packs_info.at("maps").at("pack_md5"), md5_of_text(v3.packs["maps"]));
    EXPECT_EQ(packs_info.at("maps").at("patches"), nlohmann::json::array());
    EXPECT_FALSE(fs::exists(tree / "binaries/patches" / L23));
    // The earlier patch led to v2's pack, not to this one: it is gone too.
    EXPECT_FALSE(fs::exists(tree / "binaries/patches" / L12 / ("maps_" + L12 + ".patch.zip")));
    EXPECT_TRUE(fs::exists(tree / "binaries/patches" / L12 / ("gamedir_" + L12 + ".patch.zip")));
}

TEST_F(PublishedTree, TorrentsDescribeTheirArchiveWithTrackerAndWebSeed)
{
    publish_ok(v1, 1);
    publish_ok(v2, 2);
    const std::vector<std::string> entries{"packs/maps", "packs/fonts",
                                           "patches/" + L12 + "/maps_" + L12 + ".patch"};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry);
        const fs::path archive = tree / "binaries" / (entry + ".zip");
        const lt::torrent_info info((tree / "torrents" / (entry + ".torrent")).string());
        ASSERT_EQ(info.num_files(), 1);
        EXPECT_EQ(info.files().file_path(lt::file_index_t{0}), archive.filename().string());
        EXPECT_EQ(info.total_size(), static_cast<std::int64_t>(fs::file_size(archive)));
        ASSERT_EQ(info.trackers().size(), 1u);
        EXPECT_EQ(info.trackers()[0].url, ANNOUNCE);
        ASSERT_EQ(info.web_seeds().size(), 1u);
        EXPECT_EQ(info.web_seeds()[0].url, WEB_SEED + "binaries/" + entry + ".zip");

        // The piece hashes are those of the real file.
        const std::string bytes = read_file(archive);
        for (lt::piece_index_t piece{0}; piece < info.end_piece(); ++piece) {
            const auto offset = static_cast<std::size_t>(static_cast<int>(piece)) *
                                static_cast<std::size_t>(info.piece_length());
            const std::string part = bytes.substr(offset, static_cast<std::size_t>(info.piece_size(piece)));
            unsigned char digest[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(part.data()), part.size(), digest);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH),
                      info.hash_for_piece(piece).to_string());
        }
    }
}

TEST_F(PublishedTree, WritesTheTrackerWhitelistOfEveryTorrentOfTheRelease)
{
    const fs::path whitelist = dir / "whitelist";
    publish_ok(v1, 1, {"--tracker-whitelist", whitelist.string()});
    publish_ok(v2, 2, {"--tracker-whitelist", whitelist.string()});

    // Each torrent of the tree, packs and patches alike, by the hash a tracker sees in its announces.
    std::set<std::string> expected;
    for (const auto& item : fs::recursive_directory_iterator(tree / "torrents")) {
        if (item.path().extension() != ".torrent")
            continue;
        std::ostringstream hash;
        hash << lt::torrent_info(item.path().string()).info_hashes().v1;
        expected.insert(hash.str());
    }
    std::istringstream listed(read_file(whitelist));
    std::set<std::string> lines;
    std::size_t count = 0;
    for (std::string line; std::getline(listed, line); ++count)
        lines.insert(line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(count, expected.size());
    EXPECT_GE(expected.size(), 3u);
}

} // namespace
} // namespace tw::test
