// One-shot decoder of VCDIFF deltas: RFC 3284, open-vcdiff's extended format and xdelta3's output
// without secondary compression. Every byte of the delta is treated as hostile.
#pragma once

#include "core/patch/byte_buffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tw::patch {

struct DecodeLimits
{
    std::uint64_t max_window_size = 67108864; // target bytes of one window
    std::uint64_t max_target_size = 67108864; // target bytes of the whole delta
};

// Decodes `delta` against `source` (the dictionary) into `target`, replacing its contents and reusing
// its capacity. Returns the reason when the delta is malformed, exceeds the limits or fails its
// checksum; `target` then holds an unspecified prefix. Never reads outside its inputs and never
// allocates more than the limits allow.
[[nodiscard]] std::optional<std::string> vcdiff_decode(std::span<const std::uint8_t> delta,
                                                       std::span<const std::uint8_t> source,
                                                       ByteBuffer& target, const DecodeLimits& limits = {});

} // namespace tw::patch
