// The settings pack of the torrent session. Internal to src/core/downloads: includes libtorrent.
#pragma once

#include <libtorrent/settings_pack.hpp>

#include <string>

namespace tw::torrent_manager::detail {

// The launcher's own three settings (no rate limits, several connections per address), followed by
// the build's extra settings: a JSON object of libtorrent setting names and values, empty in release
// builds. An unknown name or a value of the wrong type is logged and left out.
lt::settings_pack make_settings_pack(const std::string& extra_settings_json);

// "{'name': value, ...}" of every setting in the pack, for the log.
std::string describe_settings(const lt::settings_pack& pack, const std::string& extra_settings_json);

} // namespace tw::torrent_manager::detail
