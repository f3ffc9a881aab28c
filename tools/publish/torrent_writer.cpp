// libtorrent's create_torrent behind a plain function, so only this file pays for its headers.
#include "torrent_writer.h"

#include "file_ops.h"
#include "publish_error.h"

#include <fmt/format.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <iterator>
#include <sstream>

namespace tw::publish {
namespace fs = std::filesystem;

// Builds the torrent in memory, hashes the archive from disk, writes the encoded result and
// returns the info hash. The storage entry must exist before the creator is built from it, and
// trackers, seeds and piece hashes must be set before generate() is called.
std::string write_torrent(const fs::path& archive, const fs::path& torrent,
                          const std::vector<std::string>& announce_urls,
                          const std::vector<std::string>& web_seeds,
                          const std::function<void(std::uint64_t hashed)>& hashed)
{
    lt::file_storage storage;
    storage.add_file(archive.filename().string(), static_cast<std::int64_t>(size_of(archive)));
    // A piece size of 0 lets libtorrent choose one from the total size, so it is read back below
    // for the progress figures.
    lt::create_torrent creator(storage, 0, lt::create_torrent::v1_only);
    for (const auto& url : announce_urls)
        creator.add_tracker(url, 0);
    for (const auto& url : web_seeds)
        creator.add_url_seed(url);
    creator.set_creator("tarnwick-publish");
    lt::error_code error;
    const auto total = static_cast<std::uint64_t>(storage.total_size());
    const auto piece_size = static_cast<std::uint64_t>(creator.piece_length());
    // Takes the parent folder, because the storage holds just the file name and libtorrent joins
    // the two.
    lt::set_piece_hashes(
        creator, archive.parent_path().string(),
        [&](lt::piece_index_t piece) {
            // The last piece is usually shorter, hence the cap: with 20000 bytes and pieces of
            // 16384, piece 1 reports 20000, not 32768.
            if (hashed)
                hashed(
                    std::min(total, (static_cast<std::uint64_t>(static_cast<int>(piece)) + 1) * piece_size));
        },
        error);
    if (error)
        throw PublishError(fmt::format("Cannot hash {}: {}", archive.string(), error.message()));

    std::string data;
    lt::bencode(std::back_inserter(data), creator.generate());
    write_text(torrent, data);
    // Parsing the same bytes that were written makes the returned hash match the file.
    const lt::torrent_info info(lt::span<char const>(data.data(), static_cast<std::ptrdiff_t>(data.size())),
                                lt::from_span);
    std::ostringstream hash;
    hash << info.info_hashes().v1;
    return hash.str();
}

} // namespace tw::publish
