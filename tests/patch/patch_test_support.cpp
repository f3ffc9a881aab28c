// Builders of VCDIFF streams and patch files for the patch engine's tests.
#include "patch/patch_test_support.h"

#include "support/process.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace tw::test {

Bytes to_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string to_string(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Groups come off the low end and are then reversed: 300 gives 0x2C, then 0x82, and ends up as 82
// 2C. Zero still yields one byte, 00.
Bytes varint(std::uint64_t value)
{
    Bytes groups{static_cast<std::uint8_t>(value & 0x7f)};
    // The shift in the condition drops the group already stored. The first group stored ends up
    // last, so it alone lacks the 0x80 that says more bytes follow.
    while (value >>= 7)
        groups.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7f)));
    std::reverse(groups.begin(), groups.end());
    return groups;
}

Bytes le64(std::uint64_t value)
{
    Bytes bytes(8);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

std::string random_bytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::string bytes(size, '\0');
    std::size_t i = 0;
    // Shifts take each value's bytes from the low end, so a seed gives the same data whatever the
    // host's byte order.
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t value = engine();
        for (int k = 0; k < 8; ++k)
            bytes[i + k] = static_cast<char>(value >> (8 * k));
    }
    for (; i < size; ++i)
        bytes[i] = static_cast<char>(engine());
    return bytes;
}

// The edits overwrite bytes in place, so only `grow` changes the length: positive inserts that
// many bytes one third of the way in, negative deletes from there, and 0 leaves the size alone.
std::string mutate(const std::string& base, std::uint64_t seed, std::int64_t grow)
{
    std::mt19937_64 engine(seed);
    std::string result = base;
    // An empty base has no position to pick, and the modulo below would divide by zero.
    if (!result.empty())
        for (int i = 0; i < 20; ++i)
            result[engine() % result.size()] = static_cast<char>(engine());
    if (grow > 0)
        result.insert(result.size() / 3, random_bytes(static_cast<std::size_t>(grow), seed + 1));
    else if (grow < 0)
        result.erase(result.size() / 3, static_cast<std::size_t>(-grow));
    return result;
}

// Only the lengths are computed here. The other fields go out as given, unchecked against each
// other, which lets a test declare a target size that the instructions do not produce.
Bytes build_stream(std::uint8_t version, const std::vector<Window>& windows, std::uint8_t header_indicator,
                   const Bytes& header_extra)
{
    Bytes out{0xD6, 0xC3, 0xC4, version, header_indicator};
    out.insert(out.end(), header_extra.begin(), header_extra.end());
    auto append = [](Bytes& to, const Bytes& what) { to.insert(to.end(), what.begin(), what.end()); };
    for (const Window& window : windows) {
        out.push_back(window.indicator);
        // Segment size and position exist in the stream only when one of the two segment bits is
        // set; otherwise the window's values are ignored.
        if (window.indicator & 0x03) {
            append(out, varint(window.segment_size));
            append(out, varint(window.segment_position));
        }
        // Assembled apart because its total length has to precede it. That length counts
        // everything from the target size to the last address byte.
        Bytes encoding = varint(window.target_size);
        encoding.push_back(0); // Delta_Indicator
        append(encoding, varint(window.data.size()));
        append(encoding, varint(window.instructions.size()));
        append(encoding, varint(window.addresses.size()));
        // Written whatever the indicator says, so a window without bit 4 must leave it empty.
        append(encoding, window.checksum);
        append(encoding, window.data);
        append(encoding, window.instructions);
        append(encoding, window.addresses);
        append(out, varint(encoding.size()));
        append(out, encoding);
    }
    return out;
}

// The file names in `dir` are fixed, so calls sharing a directory must not run at the same time;
// -f lets a later call overwrite the earlier output.
Bytes xdelta3_encode(const std::filesystem::path& dir, const std::string& source, const std::string& target,
                     const std::vector<std::string>& extra)
{
    const auto source_path = dir / "xdelta-source";
    const auto target_path = dir / "xdelta-target";
    const auto out_path = dir / "xdelta-out";
    write_file(source_path, source);
    write_file(target_path, target);
    // -S none turns off secondary compression, which the decoder's tests expect to be refused.
    std::vector<std::string> argv{"/usr/bin/xdelta3", "-e", "-f", "-S", "none", "-A"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-s", source_path.string(), target_path.string(), out_path.string()});
    const ProcessResult result = run_process(argv);
    if (result.exit_status != 0)
        throw std::runtime_error("xdelta3 failed: " + result.err);
    return to_bytes(read_file(out_path));
}

Bytes make_patch_file(const std::filesystem::path& dir, const std::string& old_pack,
                      const std::string& new_pack, std::uint64_t chunk, const std::vector<std::string>& extra)
{
    std::vector<Bytes> deltas;
    for (std::uint64_t offset = 0; offset < new_pack.size(); offset += chunk) {
        // substr throws when the offset lies past the end, so pieces beyond the old pack get an
        // empty window. The last window may be shorter than `chunk`.
        const std::string window = offset < old_pack.size() ? old_pack.substr(offset, chunk) : std::string();
        deltas.push_back(xdelta3_encode(dir, window, new_pack.substr(offset, chunk), extra));
    }
    return make_patch_file_from(deltas);
}

// With the default 8-byte magic the count sits at offset 8, the first delta's length at 16 and its
// bytes at 24; the journal tests read those offsets directly.
Bytes make_patch_file_from(const std::vector<Bytes>& deltas, const std::string& magic)
{
    Bytes file = to_bytes(magic);
    const Bytes count = le64(deltas.size());
    file.insert(file.end(), count.begin(), count.end());
    for (const Bytes& delta : deltas) {
        const Bytes length = le64(delta.size());
        file.insert(file.end(), length.begin(), length.end());
        file.insert(file.end(), delta.begin(), delta.end());
    }
    return file;
}

std::string md5_of(const std::filesystem::path& file)
{
    const ProcessResult result = run_process({"/usr/bin/md5sum", file.string()});
    if (result.exit_status != 0)
        throw std::runtime_error("md5sum failed: " + result.err);
    // md5sum prints 32 hex digits before the file name.
    return result.out.substr(0, 32);
}

} // namespace tw::test
