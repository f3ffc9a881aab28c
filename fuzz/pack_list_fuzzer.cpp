// Fuzzes the reading of the server's pack list: any JSON text is parsed and its names checked without a
// crash; a list that passes names only packs that are plain file names.
#include "core/web/server_names.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto packs_info = nlohmann::json::parse(data, data + size, nullptr, false);
    if (packs_info.is_discarded())
        return 0;
    try {
        tw::web_utils::check_pack_list_names(packs_info);
    } catch (const std::exception&) {
        return 0;
    }
    if (packs_info.is_object()) {
        for (const auto& [pack, info] : packs_info.items()) {
            if (!tw::web_utils::is_valid_pack_name(pack))
                std::abort();
        }
    }
    return 0;
}
