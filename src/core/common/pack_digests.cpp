// The pack digests file: a header line, then one line per pack of name, MD5 and identity.
#include "core/common/pack_digests.h"

#include "core/common/common_log.h"
#include "platform/file_replace.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace tw::common {
namespace {

namespace fs = std::filesystem;

// Stores pack digests as lines of text and decides whether a stored one still describes the file
// on disk. Reading is all or nothing, so the writer leaves out entries the reader would reject. A
// caller looks a pack up through recorded_md5, which compares the stored identity with the file's
// present one and hands out the MD5 only when they match.
constexpr std::string_view HEADER = "tarnwick pack digests 1";

bool is_md5_text(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_pack_name(const std::string& name)
{
    return !name.empty() && name.find_first_of(" \t\r\n/\\") == std::string::npos;
}

} // namespace

std::int64_t wall_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PackDigests read_pack_digests(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != HEADER)
        return {};
    PackDigests digests;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        PackDigest digest;
        std::string rest;
        // A line holds exactly seven fields parted by blanks. A missing field, a number that does
        // not parse or an eighth field makes the whole file count as empty.
        if (!(fields >> name >> digest.md5 >> digest.identity.size >> digest.identity.mtime_ns >>
              digest.identity.volume >> digest.identity.file_id >> digest.taken_ns) ||
            (fields >> rest) || !is_pack_name(name) || !is_md5_text(digest.md5))
            return {}; // one bad line and none is believed
        // If a name comes twice, the later line wins.
        digests[name] = std::move(digest);
    }
    // The loop also ends on a read error; only the end-of-file state shows that every line was
    // seen.
    return in.eof() ? digests : PackDigests{};
}

bool write_pack_digests(const fs::path& file, const PackDigests& digests)
{
    auto partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << HEADER << '\n';
        for (const auto& [name, digest] : digests) {
            // Writing such an entry would cost all the others, because one bad line empties the
            // result of the next read.
            if (!is_pack_name(name) || !is_md5_text(digest.md5))
                continue;
            out << fmt::format("{} {} {} {} {} {} {}\n", name, digest.md5, digest.identity.size,
                               digest.identity.mtime_ns, digest.identity.volume, digest.identity.file_id,
                               digest.taken_ns);
        }
        // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
        // tested afterwards, and before the old file is replaced.
        out.close();
        if (!out) {
            detail::log()->error("Failed write pack digests: {}", partial.string());
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    if (const auto error = platform::replace_file(partial, file)) {
        detail::log()->error("Failed write pack digests: {}, {}", file.string(), error.message());
        std::error_code ignored;
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}

std::optional<std::string> recorded_md5(const PackDigests& digests, const std::string& pack,
                                        const fs::path& pack_path)
{
    const auto found = digests.find(pack);
    if (found == digests.end())
        return std::nullopt;
    const auto& digest = found->second;
    // With a file modified at 4.95 s and its identity taken at 5.00 s, the gap of 50 ms is below
    // the margin of 100 ms and the digest is not used. A modification time later than taken_ns
    // gives a negative gap and is refused too.
    if (digest.taken_ns - digest.identity.mtime_ns < TIME_TICK_MARGIN_NS)
        return std::nullopt;
    // The identity is read afresh at each call, so a file that is gone or was changed since yields
    // no digest.
    const auto now = platform::file_identity(pack_path);
    if (!now || *now != digest.identity)
        return std::nullopt;
    return digest.md5;
}

} // namespace tw::common
