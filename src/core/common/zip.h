// Zip archives: the flat diagnostics archive, the game's packs and the game folder archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::common {

class BackgroundMd5;

// An archive that is damaged or no zip archive at all. File-system failures of the same operations
// are tw::OsError: the update worker retries neither, but reports them as different states.
class ZipFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Writes a new deflate-compressed archive holding each file under its base name, in list order (two
// files of the same base name give two entries of that name). Logs and gives false on any failure,
// leaving no partial archive behind.
// `progress`, when given, hears the bytes read from the files so far after every block.
using ZipProgress = std::function<void(std::uint64_t read)>;
bool create_zip(const std::filesystem::path& dst_path, const std::vector<std::filesystem::path>& files_list,
                const ZipProgress& progress = {});

// Extracts every entry below `dst_path`, creating folders and overwriting files. Entry names lose any
// drive, root and "." or ".." component, so nothing lands outside `dst_path`; a stored link becomes a
// plain file holding the link's text. Throws tw::OsError or ZipFormatError.
void extract_zip(const std::filesystem::path& src_path, const std::filesystem::path& dst_path);

// Archives from a server are bounded: at most MAX_ZIP_ENTRIES entries (more is a ZipFormatError), and
// every extraction first checks that the disk has room for the sizes its entries declare (less is a
// tw::OsError with ENOSPC, before anything is written).
inline constexpr std::uint64_t MAX_ZIP_ENTRIES = 200000;

struct ZipRules
{
    // An entry for which this says true (its name, where it would land) is skipped and logged as
    // refused: it would replace something that is not the archive's to replace.
    std::function<bool(const std::string& name, const std::filesystem::path& target)> refused;
    // Asked between blocks; true ends the extraction with tw::StopRequested. The entry being written
    // is dropped and its file left as it was; entries already written stay.
    std::function<bool()> stop;
    // Hashes every block of a file entry as it is written, in order, on its own thread: the caller's
    // digest of the bytes that landed, without reading them back. A failed or stopped entry leaves it
    // with part of them.
    BackgroundMd5* md5 = nullptr;
};

// Every entry is written to "<target>.partial" beside its target and renamed over it once whole, so an
// extraction that fails or is stopped never leaves a destroyed file; the partial file is removed.
inline constexpr std::string_view PARTIAL_SUFFIX = ".partial";

// Extracts only the entry named `entry_name`; every other entry is logged and ignored. A missing entry,
// and a wanted name that appears twice or beside a spelling that lands on the same file where case,
// trailing dots or blanks are not told apart, are a ZipFormatError, raised before anything is written.
// With `rules.md5`, the digest is that of exactly the bytes the one file received.
void extract_zip_entry(const std::filesystem::path& src_path, const std::string& entry_name,
                       const std::filesystem::path& dst_path, const ZipRules& rules = {});

// As extract_zip, but leaves alone every file whose CRC-32 equals the entry's and every existing
// folder; each entry it does extract is logged as "Corrupted file". `rules` may refuse entries.
void extract_zip_smart(const std::filesystem::path& src_path, const std::filesystem::path& dst_path,
                       const ZipRules& rules = {});

// The entry names in archive order (folders end with "/"); empty, with a log line, when the file is
// missing, no zip archive or cannot be opened.
std::vector<std::string> get_zip_files_list(const std::filesystem::path& src_path);

} // namespace tw::common
