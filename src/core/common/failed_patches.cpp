// The failed patches file: a header line, then one line per pack of its name and the patch name.
#include "core/common/failed_patches.h"

#include "core/common/common_log.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tw::common {
namespace {

namespace fs = std::filesystem;

// The reader compares the whole first line with this, so changing the text makes existing files
// read as empty.
constexpr std::string_view HEADER = "tarnwick failed patches 1";

// Spaces and line breaks are excluded, which is what lets a line be split into its two names
// without quoting. The ranges are spelled out, so the result does not depend on the locale.
bool is_name(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.';
    });
}

} // namespace

// All or nothing: one bad line discards the entries read before it too.
FailedPatches read_failed_patches(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != HEADER)
        return {};
    FailedPatches failed;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string pack, patch, rest;
        // Exactly two fields are accepted: "a" lacks the patch, "a b c" fills `rest`, and a blank
        // line has neither, so each makes the file count as damaged.
        if (!(fields >> pack >> patch) || (fields >> rest) || !is_name(pack) || !is_name(patch))
            return {};
        failed[pack] = patch;
    }
    // getline also stops on a read error; only reaching the end proves that every line was seen.
    return in.eof() ? failed : FailedPatches{};
}

bool write_failed_patches(const fs::path& file, const FailedPatches& failed)
{
    std::error_code error;
    if (failed.empty()) {
        // remove gives false without an error when the file was not there, which is just as good
        // as having deleted it.
        if (fs::remove(file, error) || !error)
            return true;
        detail::log()->error("Failed write failed patches: {}, {}", file.string(), error.message());
        return false;
    }
    auto partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << HEADER << '\n';
        // A name the reader would refuse is left out, since writing it would cost all the other
        // entries at the next read.
        for (const auto& [pack, patch] : failed)
            if (is_name(pack) && is_name(patch))
                out << pack << ' ' << patch << '\n';
        // Closing flushes the last bytes, so a full disk shows in the stream's state only after
        // this. The file must also be closed before it takes the place of the old one.
        out.close();
        if (!out) {
            detail::log()->error("Failed write failed patches: {}", partial.string());
            fs::remove(partial, error);
            return false;
        }
    }
    if (const auto replaced = platform::replace_file(partial, file)) {
        detail::log()->error("Failed write failed patches: {}, {}", file.string(), replaced.message());
        fs::remove(partial, error);
        return false;
    }
    return true;
}

} // namespace tw::common
