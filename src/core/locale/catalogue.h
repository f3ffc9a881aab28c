// Every text the launcher shows, in Russian, English and Chinese, found by an integer code.
#pragma once

#include <cstdint>

#include "core/locale/states.h"
#include "core/locale/str.h"

#include <array>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tw::locale {

struct CatalogueEntry
{
    std::string name;                 // "STATE.CAN_PLAY", "STR.MORE_NEWS"
    std::array<std::string, 3> texts; // indexed by the language index of LOCALE_LIST
};

// The catalogue as the launcher shows it (support link filled), by code; built once on first use.
const std::map<int, CatalogueEntry>& catalogue();

// The catalogue text of a STATE or STR code in the current language; empty when there is none.
std::string lc(int code);
inline std::string lc(STATE state)
{
    return lc(static_cast<int>(state));
}

// The text of a code in the language with the given index of LOCALE_LIST; empty when there is none.
std::string lc_in(int code, int locale_index);

// Replaces each "{}" of `text`, in order, with the next value. The values are copied as they are, never
// scanned for placeholders; a "{}" left without a value stays visible.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values);

// (title, text) of a message box.
using Message = std::pair<std::string, std::string>;

// The texts of every message box, in the current language at the moment of the call.
namespace MSG {
Message not_connect_server();
Message not_verify_ssl();
Message not_last_launcher_version();
Message not_last_game_version();
// The same question with a line of what the update downloads and needs on the disk, in MB.
Message not_last_game_version_with_sizes(std::int64_t download_mb, std::int64_t disk_mb);
// The refusal of an update the disk has no room for.
Message not_enough_space(std::int64_t disk_mb, std::int64_t free_mb);
Message cancel_update();
Message key_accepted(std::string_view server_url);
Message default_server();
Message invalid_key();
Message empty_key();
Message apply_and_restart();
Message failed_run_game();
Message permission_denied(std::string_view file_path);
Message main_os_error();
Message main_error();
// The same in the language with the given index of LOCALE_LIST.
Message main_os_error(int locale_index);
Message main_error(int locale_index);
} // namespace MSG

} // namespace tw::locale
