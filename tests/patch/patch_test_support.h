// Test material for the patch engine: hand-made VCDIFF streams, random data, real xdelta3 deltas and
// patch files built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& text);
std::string to_string(const Bytes& bytes);

// Base-128 integer, most significant group first.
Bytes varint(std::uint64_t value);
// 8 bytes little-endian.
Bytes le64(std::uint64_t value);

// Random bytes from a seed, cheap enough for tens of MiB.
std::string random_bytes(std::size_t size, std::uint64_t seed);
// `base` with a few scattered changes, an insertion and a deletion, so a delta has real work to do.
std::string mutate(const std::string& base, std::uint64_t seed, std::int64_t grow);

// One window of a hand-made stream. The builder computes the lengths.
struct Window
{
    std::uint8_t indicator = 0; // VCD_SOURCE 1, VCD_TARGET 2, checksum 4
    std::uint64_t segment_size = 0;
    std::uint64_t segment_position = 0;
    std::uint64_t target_size = 0;
    Bytes checksum; // the encoded checksum bytes, when the indicator has bit 4
    Bytes data;
    Bytes instructions;
    Bytes addresses;
};

Bytes build_stream(std::uint8_t version, const std::vector<Window>& windows,
                   std::uint8_t header_indicator = 0, const Bytes& header_extra = {});

// Runs "xdelta3 -e -S none -A [extra...] -s SOURCE TARGET OUT" and returns OUT's bytes.
Bytes xdelta3_encode(const std::filesystem::path& dir, const std::string& source, const std::string& target,
                     const std::vector<std::string>& extra);

// A patch file as the publisher makes it: the new pack cut into pieces of `chunk` bytes, each
// encoded with xdelta3 against the old pack's window of the same length at the same offset.
Bytes make_patch_file(const std::filesystem::path& dir, const std::string& old_pack,
                      const std::string& new_pack, std::uint64_t chunk,
                      const std::vector<std::string>& extra = {"-n"});
Bytes make_patch_file_from(const std::vector<Bytes>& deltas,
                           const std::string& magic = std::string("VCDIFF\0\0", 8));

// The MD5 digest of a file as md5sum prints it.
std::string md5_of(const std::filesystem::path& file);

} // namespace tw::test
