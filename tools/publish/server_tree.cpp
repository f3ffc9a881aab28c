// The server tree's names, and reading the release that a tree already holds.
#include "server_tree.h"

#include "core/web/server_names.h"
#include "file_ops.h"
#include "publish_error.h"

#include <fmt/format.h>

#include <cctype>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// Needed because the version file ends with a newline. For " 42\n" the first kept position is 1
// and the last is 2, so two characters are returned; text of blanks alone gives an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Accepts exactly 32 lowercase hex digits. Uppercase is refused because these values are compared
// as plain text and also become file names in history_pack_path.
bool is_md5(const nlohmann::json& value)
{
    if (!value.is_string() || value.get<std::string>().size() != 32)
        return false;
    for (const char c : value.get<std::string>())
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

void check_packs_info(const nlohmann::json& packs_info, const fs::path& file)
{
    if (!packs_info.is_object())
        throw PublishError(fmt::format("Not a pack list (no JSON object): {}", file.string()));
    try {
        web_utils::check_pack_list_names(packs_info);
    } catch (const std::exception& error) {
        throw PublishError(fmt::format("{}: {}", file.string(), error.what()));
    }
    for (const auto& [name, pack] : packs_info.items()) {
        // The object test must come first, as value() throws on anything else. A missing
        // "pack_md5" turns into a null value, which is_md5 refuses. "patches" may be absent, but
        // if present it must be an array of complete entries.
        bool valid = pack.is_object() && is_md5(pack.value("pack_md5", nlohmann::json()));
        if (valid && pack.contains("patches")) {
            valid = pack.at("patches").is_array();
            for (const auto& patch : valid ? pack.at("patches") : nlohmann::json::array())
                valid = valid && patch.is_object() && patch.value("from_to", std::string()) != "" &&
                        is_md5(patch.value("src_pack_md5", nlohmann::json()));
        }
        if (!valid)
            throw PublishError(
                fmt::format("Pack {} of {} lacks a valid pack_md5 or patch", name, file.string()));
    }
}

} // namespace

// Zero padding makes text order equal version order, which keep_chain relies on. With a width of
// 5, "00009to00010" sorts before "00010to00011", while the unpadded "9to10" would sort after
// "10to11".
std::string patch_label(std::uint64_t from_version, std::uint64_t to_version)
{
    return fmt::format("{:0{}}to{:0{}}", from_version, LABEL_DIGITS, to_version, LABEL_DIGITS);
}

std::string pack_entry(const std::string& pack)
{
    return "packs/" + pack;
}

// The label appears as both folder and file suffix: label L and pack "maps" give
// "patches/L/maps_L.patch". archive_path and torrent_path then append their own extension to the
// entry.
std::string patch_entry(const std::string& label, const std::string& pack)
{
    return fmt::format("patches/{0}/{1}_{0}.patch", label, pack);
}

fs::path archive_path(const fs::path& tree, const std::string& entry)
{
    return tree / "binaries" / (entry + ".zip");
}

fs::path torrent_path(const fs::path& tree, const std::string& entry)
{
    return tree / "torrents" / (entry + ".torrent");
}

// Naming the file by its MD5 lets several versions of one pack sit side by side, and lets a patch
// find its source from "src_pack_md5" alone.
fs::path history_pack_path(const fs::path& tree, const std::string& pack, const std::string& md5)
{
    return tree / HISTORY_DIR / "packs" / pack / (md5 + ".tw");
}

std::optional<PreviousRelease> read_previous_release(const fs::path& tree)
{
    std::error_code error;
    if (!fs::exists(tree, error))
        return std::nullopt;
    if (!fs::is_directory(tree, error))
        throw PublishError(fmt::format("The server tree is not a folder: {}", tree.string()));
    if (fs::is_empty(tree, error))
        return std::nullopt;

    const fs::path version_file = tree / GAME_VERSION_FILE;
    const fs::path packs_file = tree / PACKS_INFO_FILE;
    // A folder that is not empty and lacks either file is refused rather than treated as a first
    // release, because publishing replaces the whole folder and deletes the old one.
    if (!fs::is_regular_file(version_file, error) || !fs::is_regular_file(packs_file, error))
        throw PublishError(fmt::format("Not a server tree (no {} or {}), and not empty: {}",
                                       GAME_VERSION_FILE, PACKS_INFO_FILE, tree.string()));
    PreviousRelease previous;
    const std::string version_text = trim(read_text(version_file));
    try {
        std::size_t used = 0;
        previous.version = std::stoull(version_text, &used);
        // stoull stops at the first character it cannot use and accepts a leading sign, so both
        // are checked: "12abc" uses 2 of 5 characters and is refused, and "-1" fails the digit
        // test.
        if (used != version_text.size() || version_text.empty() || !std::isdigit(version_text[0]))
            throw std::invalid_argument(version_text);
    } catch (const std::exception&) {
        throw PublishError(
            fmt::format("Invalid game version in {}: {}", version_file.string(), version_text));
    }
    try {
        previous.packs_info = nlohmann::json::parse(read_text(packs_file));
    } catch (const nlohmann::json::exception& parse_error) {
        throw PublishError(fmt::format("Invalid {}: {}", packs_file.string(), parse_error.what()));
    }
    // Validated before it is returned, so the publishing steps can read the MD5s and patch labels
    // without testing them again.
    check_packs_info(previous.packs_info, packs_file);
    return previous;
}

} // namespace tw::publish
