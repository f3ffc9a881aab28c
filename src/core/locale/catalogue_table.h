// The raw rows of the message catalogue, before the support link is filled in.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tw::locale {

struct CatalogueRow
{
    int code;
    std::string_view name;                 // "STATE.CAN_PLAY", "STR.MORE_NEWS"
    std::array<std::string_view, 3> texts; // indexed by the language index of LOCALE_LIST
};

std::span<const CatalogueRow> catalogue_table();

} // namespace tw::locale
