// Fuzzes the zip entry-name cleaner: whatever the name, the cleaned path is relative, free of "." and
// "..", and lands inside the extraction folder.
#include "core/common/zip_entry_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto relative = tw::common::detail::entry_relative_path(name);
    if (!relative)
        return 0;
    if (relative->empty() || relative->is_absolute() || relative->has_root_name() ||
        relative->has_root_directory())
        std::abort();
    for (const auto& part : *relative)
        if (part == ".." || part == "." || part.empty())
            std::abort();
    const std::filesystem::path target = ("/extract" / *relative).lexically_normal();
    if (target.lexically_relative("/extract").begin()->string() == "..")
        std::abort();
    return 0;
}
