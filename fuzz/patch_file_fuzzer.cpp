// Fuzzes file_patch_inplace on scratch files. Input: 2 bytes little-endian pack length n, n bytes of
// pack (fewer when the input ends), then the patch file.
#include "base/errors.h"
#include "core/patch/patch_file.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& scratch_dir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("tarnwick-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t pack_size = data[0] | (std::size_t{data[1]} << 8);
    if (pack_size > size - 2)
        pack_size = size - 2;
    const auto pack = scratch_dir() / "pack.tw";
    const auto patch = scratch_dir() / "pack_v1.patch";
    write(pack, data + 2, pack_size);
    write(patch, data + 2 + pack_size, size - 2 - pack_size);

    // Small windows make several records out of small inputs; the limits keep the pack small.
    tw::patch::PatchOptions options;
    options.chunk_size = 512;
    options.limits = {.max_window_size = 1 << 16, .max_target_size = 1 << 16};
    options.max_pack_size = 1 << 20;
    try {
        tw::patch::file_patch_inplace(pack, patch, options);
    } catch (const tw::OsError&) {
    } catch (const tw::patch::PatchDecodeError&) {
    }
    // Any other exception escapes and is reported as a finding.
    if (std::filesystem::file_size(pack) > options.max_pack_size &&
        std::filesystem::file_size(pack) > pack_size)
        std::abort();
    return 0;
}
