// The settings pack of the torrent session. Internal to src/core/downloads: includes libtorrent.
#pragma once

#include <libtorrent/settings_pack.hpp>

#include <cstdint>
#include <string>

namespace tw::torrent_manager::detail {

// The launcher's own three settings (the player's rate limits in bytes per second, 0 for none; several
// connections per address), followed by the build's extra settings: a JSON object of libtorrent
// setting names and values, empty in release builds. An unknown name or a value of the wrong type is
// logged and left out.
lt::settings_pack make_settings_pack(const std::string& extra_settings_json,
                                     std::int64_t download_rate_limit = 0,
                                     std::int64_t upload_rate_limit = 0);

// Just the two rate limits, for a change while the session runs.
lt::settings_pack make_rate_limits_pack(std::int64_t download_rate_limit, std::int64_t upload_rate_limit);

// "{'name': value, ...}" of every setting in the pack, for the log.
std::string describe_settings(const lt::settings_pack& pack, const std::string& extra_settings_json);

} // namespace tw::torrent_manager::detail
