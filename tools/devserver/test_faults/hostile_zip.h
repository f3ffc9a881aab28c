// Test equipment: archives a hostile update server could publish (entries that climb out of the folder
// they are extracted into, absolute names, names of the launcher's own files, zip bombs). Written by
// hand, byte by byte, so that names and declared sizes are exactly as hostile as asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw::devserver {

// The hostile kinds a pack archive can be replaced with.
enum class HostileKind
{
    DotDot,       // entries with ".." components
    Absolute,     // entries with absolute names (Unix and drive-letter forms)
    OwnFiles,     // entries named after the launcher's own files and folders
    Bomb,         // an entry that inflates far beyond the size it declares
    BombDeclared, // an entry that declares far more than any test disk holds
    CodeBeside,   // code the launcher would load from its own folder: qt.conf with a plugin, DLL and
                  // tool names of the search order, and Windows name forms of its own files
    Twice,        // the pack file's entry twice: its true bytes, then an empty one (plain packs)
    Split         // the pack file's entry twice: the first half of its bytes, then the rest (plain packs)
};

// "dotdot", "absolute", "own-files", "bomb", "bomb-declared", "code-beside", "twice", "split"; throws
// std::invalid_argument otherwise.
HostileKind parse_hostile_kind(const std::string& text);

struct ZipEntryBytes
{
    std::string name;
    // Writes the entry's uncompressed bytes, piece by piece, to the sink it is given.
    std::function<void(const std::function<void(const char*, std::size_t)>&)> produce;
    // The uncompressed size written into the headers; -1: the true one.
    std::int64_t declared_size = -1;
};

// A deflated archive of `entries` in order, at `path`. Throws std::runtime_error on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntryBytes>& entries);

// Every entry of an ordinary archive, read whole (for small archives such as the game folder pack).
std::vector<std::pair<std::string, std::string>> read_zip(const std::filesystem::path& path);

struct HostileArchive
{
    std::filesystem::path archive; // what the server answers instead of binaries/packs/<pack>.zip
    std::string pack_md5;          // MD5 of the <pack>.tw it carries, when it stays a whole file
};

// Builds the hostile twin of the archive of `pack` below `out_dir`. The pack file itself comes from
// the tree's history (history/packs/<pack>/<md5>.tw, `md5` as in packs_info.json). The game folder
// pack carries its hostile entries inside gamedir.tw, with its MD5 changed accordingly; every other
// pack carries them beside its intact <pack>.tw. A bomb is the pack file itself for a plain pack.
HostileArchive make_hostile_archive(const std::filesystem::path& tree, const std::string& pack,
                                    const std::string& md5, HostileKind kind,
                                    const std::filesystem::path& out_dir);

} // namespace tw::devserver
