// File helpers of the publishing tool.
#include "file_ops.h"

#include "core/common/digests.h"
#include "publish_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::error_code& error)
{
    throw PublishError(fmt::format("Cannot {} {}: {}", what, path.string(), error.message()));
}

// A bare file name has no parent: nothing is created and `error` stays clear. Folders that already
// exist are no error either.
void make_parent(const fs::path& path)
{
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    if (error)
        fail("create the folder", path.parent_path(), error);
}

} // namespace

void link_or_copy(const fs::path& from, const fs::path& to)
{
    make_parent(to);
    std::error_code error;
    // Linking also fails when `to` exists; the copy below then overwrites it.
    fs::create_hard_link(from, to, error);
    if (error)
        duplicate_file(from, to);
}

void duplicate_file(const fs::path& from, const fs::path& to)
{
    make_parent(to);
    std::error_code error;
    // Already the same file (a history pack reached twice when a release returns to older content):
    // copying a file onto itself fails, and there is nothing to copy.
    if (fs::equivalent(from, to, error))
        return;
    // Comparing with a `to` that does not exist may have set `error`. The copy sets it anew, so
    // the check below sees only the copy's own outcome.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        fail(fmt::format("copy {} to", from.string()), to, error);
}

// Goes through a 1 MiB buffer, so memory use does not grow with the range: 2.5 MiB takes reads of
// 1, 1 and 0.5 MiB. Unlike the other writers here it does not create the folder of `to`, which
// must exist.
void copy_range(const fs::path& from, std::uint64_t offset, std::uint64_t length, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw PublishError(fmt::format("Cannot read {}", from.string()));
    in.seekg(static_cast<std::streamoff>(offset));
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out)
        throw PublishError(fmt::format("Cannot write {}", to.string()));
    std::vector<char> buffer(1 << 20);
    while (length > 0 && in) {
        // The minimum keeps the last read inside the range. A read cut short by the end of the
        // file fails the stream, yet gcount() still tells how many bytes arrived, and those are
        // written.
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer.size())));
        const auto got = static_cast<std::uint64_t>(in.gcount());
        if (got == 0)
            break;
        out.write(buffer.data(), static_cast<std::streamsize>(got));
        length -= got;
    }
    // Reaching the end sets eofbit and failbit but not badbit, so a source shorter than the range
    // is no error.
    if (in.bad())
        throw PublishError(fmt::format("Cannot read {}", from.string()));
    // Closing flushes the buffer; testing the stream only afterwards catches a disk that fills up
    // on the last bytes.
    out.close();
    if (!out)
        throw PublishError(fmt::format("Cannot write {}", to.string()));
}

void write_text(const fs::path& path, const std::string& text)
{
    make_parent(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw PublishError(fmt::format("Cannot write {}", path.string()));
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PublishError(fmt::format("Cannot read {}", path.string()));
    std::ostringstream text;
    // An empty file inserts nothing and sets failbit on `text`, but str() still returns the empty
    // string.
    text << in.rdbuf();
    return text.str();
}

std::string md5_of(const fs::path& path)
{
    const auto digest = common::checksum_md5(path);
    if (!digest)
        throw PublishError(fmt::format("Cannot read {}", path.string()));
    return *digest;
}

std::uint64_t size_of(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        fail("read the size of", path, error);
    return size;
}

} // namespace tw::publish
