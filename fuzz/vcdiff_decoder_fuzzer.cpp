// Fuzzes the VCDIFF decoder. Input: 2 bytes little-endian source length n, n bytes of source (fewer
// when the input ends), then the delta.
#include "core/patch/vcdiff_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t source_size = data[0] | (std::size_t{data[1]} << 8);
    if (source_size > size - 2)
        source_size = size - 2;
    const std::span<const std::uint8_t> source(data + 2, source_size);
    const std::span<const std::uint8_t> delta(data + 2 + source_size, size - 2 - source_size);

    // Small limits keep every run fast; the checks are the same at any size.
    const tw::patch::DecodeLimits limits{.max_window_size = 1 << 20, .max_target_size = 4 << 20};
    static tw::patch::ByteBuffer target;
    if (!tw::patch::vcdiff_decode(delta, source, target, limits) && target.size() > limits.max_target_size)
        std::abort();
    return 0;
}
