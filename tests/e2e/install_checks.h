// What an end-to-end test checks in a game root after `tarnwick-cli update`, and reads from its output.
#pragma once

#include "e2e/release_fixture.h"

#include <filesystem>
#include <map>
#include <string>

namespace tw::test {

// Every pack of the published list is on disk with its MD5, the record names the release, and the game
// folder holds the published game client (GoogleTest failures, not exceptions).
void expect_installed(const ReleaseFixture& releases, const std::filesystem::path& root, int version);

// The first file named `name` below `dir`, or an empty path.
std::filesystem::path find_file(const std::filesystem::path& dir, const std::string& name);

// How many times the update ran "state: UPDATE_GAME": one round should bring everything.
int update_rounds(const std::string& output);

// The patches the update worker applied, by "<pack>_<label>", each with how many times, read from the
// root's launcher_updater.log (empty when there is none).
std::map<std::string, int> applied_patches(const std::filesystem::path& root);

} // namespace tw::test
