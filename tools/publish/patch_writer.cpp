// Writing the patch container: "VCDIFF" magic, record count, then length-prefixed deltas.
#include "patch_writer.h"

#include "file_ops.h"
#include "publish_error.h"
#include "xdelta.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <vector>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// Lowest byte first, whatever the byte order of the machine: 300 (0x12C) is written as 2C 01 and
// six zero bytes.
void put_int64(std::ofstream& out, std::uint64_t value)
{
    std::array<char, 8> bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.write(bytes.data(), bytes.size());
}

// Inserting an empty file would set failbit on `out`, which the caller reports as a failed write,
// so `file` must hold at least one byte.
void append_file(std::ofstream& out, const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(fmt::format("Cannot read {}", file.string()));
    out << in.rdbuf();
}

// The window or piece at `offset` as a file: the file itself when it is the whole of it.
fs::path slice(const fs::path& file, std::uint64_t file_size, std::uint64_t offset, std::uint64_t length,
               const fs::path& scratch)
{
    // Saves a copy when the file fits into one chunk. The result may thus be the pack itself,
    // which callers must not change or delete.
    if (offset == 0 && file_size <= length)
        return file;
    copy_range(file, offset, length, scratch);
    return scratch;
}

} // namespace

void write_patch_file(const fs::path& old_pack, const fs::path& new_pack, const fs::path& patch,
                      const fs::path& work_dir, const XdeltaEncoder& encoder, std::uint64_t chunk_size,
                      const PieceProgress& progress)
{
    // The count below divides by it.
    if (chunk_size == 0)
        throw PublishError("The chunk size of a patch must not be 0");
    const std::uint64_t old_size = size_of(old_pack);
    const std::uint64_t new_size = size_of(new_pack);
    // Rounded up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3 pieces of 4, 4 and 2 bytes. An
    // empty new pack gives 0 records, leaving only the header.
    const std::uint64_t count = (new_size + chunk_size - 1) / chunk_size;

    std::error_code error;
    fs::create_directories(work_dir, error);
    const fs::path window_file = work_dir / "window";
    const fs::path piece_file = work_dir / "piece";
    const fs::path delta_file = work_dir / "delta";

    std::ofstream out(patch, std::ios::binary | std::ios::trunc);
    if (!out)
        throw PublishError(fmt::format("Cannot write {}", patch.string()));
    out.write(patch::MAGIC.data(), static_cast<std::streamsize>(patch::MAGIC.size()));
    out.write("\0\0", 2); // two bytes the reader skips: the magic field is 8 bytes long
    put_int64(out, count);

    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t offset = k * chunk_size;
        // With an old pack of 6 bytes and chunks of 4 the windows hold 4, 2 and then 0 bytes. Past
        // the end the window file has to be emptied, as it may still hold the window of an earlier
        // piece.
        const fs::path window = offset < old_size ? slice(old_pack, old_size, offset, chunk_size, window_file)
                                                  : (write_text(window_file, {}), window_file);
        const fs::path piece = slice(new_pack, new_size, offset, chunk_size, piece_file);
        encoder.encode(window, piece, delta_file);
        // The length stands before the delta, so the delta must be finished as a file before its
        // record can start.
        put_int64(out, size_of(delta_file));
        append_file(out, delta_file);
        if (!out)
            throw PublishError(fmt::format("Cannot write {}", patch.string()));
        if (progress)
            progress(k + 1, count);
    }
    out.close();
    if (!out)
        throw PublishError(fmt::format("Cannot write {}", patch.string()));
    // Removes the scratch files by their own names, not by what slice() returned, so the packs
    // stay. A file that was never made is no error, and a failed removal does not spoil the
    // finished patch.
    for (const auto& file : {window_file, piece_file, delta_file})
        fs::remove(file, error);
}

} // namespace tw::publish
