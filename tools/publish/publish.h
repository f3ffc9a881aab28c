// Publishing one game version into an update server tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::publish {

struct PublishOptions
{
    std::filesystem::path content; // "<pack>.tw" files and the folder "gamedir/"
    std::uint64_t version = 0;     // greater than the tree's current version
    std::filesystem::path tree;    // created when missing, extended when it holds a release
    unsigned history = 3;          // patches kept in each pack's chain
    std::vector<std::string> announce_urls;
    std::vector<std::string> web_seeds; // base URLs of a copy of the tree; "binaries/<entry>.zip" is appended
    std::optional<std::filesystem::path> launcher;
    std::string launcher_version;
    std::optional<std::filesystem::path> signing_key; // Ed25519 private key (PEM) that signs the manifest
    // The signed manifest lets launchers newer than this build, up to `launcher_replaces_at_most`, take
    // it: an older release put back on purpose. Needs the signing key and the bound.
    bool launcher_rollback = false;
    std::string launcher_replaces_at_most;
    int access_status = 2; // 1 maintenance, 2 open
    // When set, the info hash of every torrent of the release is written there, one a line: the
    // whitelist of a tracker such as opentracker. Outside the tree: the launcher has no use for it.
    std::optional<std::filesystem::path> tracker_whitelist;
};

// Builds the new release beside the tree, checks every patch chain with the launcher's own patcher,
// then puts the new tree in place of the old one. On any failure the old tree stays as it was and
// PublishError (or another std::exception) is thrown.
void publish(const PublishOptions& options);

} // namespace tw::publish
