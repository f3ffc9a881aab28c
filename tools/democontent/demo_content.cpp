/*
 * Builds a content folder from nothing but the version number, the pack size and a table of plans.
 * Every pack byte comes from a generator seeded by a hash of pack name, version and salt, so
 * separate runs agree. write_content empties the folder, picks a table and makes each pack from
 * its starting bytes, replaying the edits up to the asked version. No earlier version's folder is
 * read, so versions can be written in any order.
 */
#include "demo_content.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::democontent {
namespace {

namespace fs = std::filesystem;

// How each pack changes: made anew at `born` (absent before), edited at each version of `edited`.
struct PackPlan
{
    std::string name;
    int born;
    int remade; // made anew with other bytes at this version (0: never)
    // Replayed in list order; edited stretches may overlap, so the order affects the bytes.
    // Entries not later than the version the pack was last made at have no effect.
    std::vector<int> edited;
};

const std::vector<PackPlan>& plans()
{
    static const std::vector<PackPlan> table{
        {"world", 1, 0, {2, 3}}, // a patch chain two long
        {"textures", 1, 3, {}},  // new bytes in version 3: no patch pays, the pack comes whole
        {"sounds", 1, 0, {2}},   // one patch, then unchanged
        {"voices", 3, 0, {}},    // a pack that first appears in version 3
    };
    return table;
}

std::vector<PackPlan> edited_plans(int count)
{
    std::vector<PackPlan> table;
    for (int i = 1; i <= count; ++i)
        table.push_back({"pack" + std::to_string(i), 1, 0, {2, 3}});
    return table;
}

// The slashes keep the fields apart: without them ("pack1", 2, 0) and ("pack", 12, 0) would both
// hash "pack120". Salt 0 seeds a whole pack, 1 the edit positions and 100 to 107 the rewritten
// stretches, so these streams differ.
std::uint64_t seed_of(const std::string& name, int version, int salt)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (char c : name + "/" + std::to_string(version) + "/" + std::to_string(salt)) {
        // The cast keeps a negative char from sign-extending into the upper bits, which would make
        // seeds depend on the platform's char type.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The caller guarantees that from + count lies within `bytes`; nothing here grows the string.
void fill(std::string& bytes, std::size_t from, std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < count; i += 8) {
        // Bytes are taken lowest first by shifting, so the result does not depend on byte order. A
        // count of 10 uses all of the first word and two bytes of the second.
        std::uint64_t word = random();
        for (std::size_t j = 0; j < 8 && i + j < count; ++j, word >>= 8)
            bytes[from + i + j] = static_cast<char>(word & 0xff);
    }
}

// Eight 4 KiB stretches rewritten: a delta of a few tens of KiB.
void edit(std::string& bytes, const std::string& name, int version)
{
    constexpr std::size_t STRETCH = 4096;
    if (bytes.size() < STRETCH)
        return;
    std::mt19937_64 random(seed_of(name, version, 1));
    // Stretches may overlap, so at most 32 KiB change; the length stays the same.
    for (int k = 0; k < 8; ++k) {
        const std::size_t at = random() % (bytes.size() - STRETCH);
        fill(bytes, at, STRETCH, seed_of(name, version, 100 + k));
    }
}

std::string pack_bytes_of(const PackPlan& plan, int version, std::uint64_t size)
{
    // For "textures", version 2 gives 1 and version 3 gives 3, which changes the seed of the whole
    // pack.
    const int made_at = plan.remade != 0 && version >= plan.remade ? plan.remade : plan.born;
    std::string bytes(size, '\0');
    fill(bytes, 0, bytes.size(), seed_of(plan.name, made_at, 0));
    // "world" at version 3 starts from its version 1 bytes and gets edit 2, then edit 3, so it
    // differs from version 2 only by the last edit.
    for (int edited_at : plan.edited)
        if (edited_at > made_at && edited_at <= version)
            edit(bytes, plan.name, edited_at);
    return bytes;
}

void write_file(const fs::path& file, const std::string& text, bool executable = false)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out.close();
    if (executable)
        fs::permissions(file, fs::perms(0755));
}

void write_gamedir(const fs::path& gamedir, int version)
{
    const std::string v = std::to_string(version);
    const fs::path x64 = gamedir / "game" / "x64";
    write_file(gamedir / "game" / "version.txt", "Tarnwick demo content, version " + v + "\n");
    // The bootstrapper stand-in: a program that runs on Linux and leaves a trace that it ran.
    write_file(x64 / "start_protected_game.exe",
               "#!/bin/sh\n"
               "# Tarnwick demo game (content version " +
                   v +
                   "): stands in for the anti-cheat bootstrapper.\n"
                   "trace=\"${TMPDIR:-/tmp}/tarnwick_demo_game_ran.txt\"\n"
                   "echo \"Tarnwick demo game, content version " +
                   v +
                   ", ran in $(pwd) at $(date -u +%FT%TZ)\" "
                   "| tee -a \"$trace\"\n",
               true);
    // This text holds no version, so the file stays identical between versions, unlike the two
    // above.
    write_file(x64 / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe",
               "#!/bin/sh\n"
               "# Stand-in for the anti-cheat setup: records its arguments (install <product id>).\n"
               "trace=\"${TMPDIR:-/tmp}/tarnwick_demo_anticheat_setup.txt\"\n"
               "echo \"anti-cheat setup stand-in: $*\" | tee -a \"$trace\"\n",
               true);
}

} // namespace

void write_content(const fs::path& out, int version, std::uint64_t pack_bytes, int edited_packs)
{
    // Checked before the removal below, so a bad version leaves an existing folder untouched.
    if (version < 1 || version > LAST_VERSION)
        throw std::runtime_error("version must be 1.." + std::to_string(LAST_VERSION));
    // Without this, voices.tw from a version 3 run would linger when version 1 is written to the
    // same folder.
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& plan : edited_packs > 0 ? edited_plans(edited_packs) : plans()) {
        if (version < plan.born)
            continue;
        write_file(out / (plan.name + ".tw"), pack_bytes_of(plan, version, pack_bytes));
    }
    write_gamedir(out / "gamedir", version);
}

} // namespace tw::democontent
