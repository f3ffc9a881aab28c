// Catalogue lookups. The table itself is filled in with the localisation module.
#include "core/locale/catalogue.h"

#include "core/config/config.h"

#include <array>
#include <map>

namespace tw::locale {
namespace {

using Texts = std::array<std::string, 3>;

const std::map<int, Texts>& table()
{
    static const std::map<int, Texts> entries = {
        {1000, {"Tarnwick Launcher", "Tarnwick Launcher", "Tarnwick Launcher"}},
    };
    return entries;
}

} // namespace

std::string lc_in(int code, int locale_index)
{
    const auto found = table().find(code);
    if (found == table().end() || locale_index < 0 || locale_index >= static_cast<int>(config::LOCALE_LIST.size()))
        return {};
    return found->second[static_cast<size_t>(locale_index)];
}

std::string lc(int code)
{
    return lc_in(code, 0);
}

namespace MSG {
Message main_os_error()
{
    return {lc(1000), "File access error"};
}
Message main_error()
{
    return {lc(1000), "Launcher error"};
}
} // namespace MSG

} // namespace tw::locale
