// Turns the launcher's session settings and the build's extra settings into one settings pack.
#include "core/downloads/torrent_session_settings.h"

#include "core/downloads/downloads_log.h"

#include <libtorrent/alert.hpp>
#include <nlohmann/json.hpp>

namespace tw::torrent_manager::detail {

namespace {

using download_manager::detail::torrent_log;

nlohmann::json parse_extra(const std::string& text)
{
    if (text.empty())
        return nlohmann::json::object();
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        torrent_log()->error("Invalid torrent settings: {}", text);
        return nlohmann::json::object();
    }
    return doc;
}

bool apply_one(lt::settings_pack& pack, const std::string& name, const nlohmann::json& value)
{
    const int index = lt::setting_by_name(name);
    if (index < 0)
        return false;
    switch (index & lt::settings_pack::type_mask) {
    case lt::settings_pack::string_type_base:
        if (!value.is_string())
            return false;
        pack.set_str(index, value.get<std::string>());
        return true;
    case lt::settings_pack::int_type_base:
        if (!value.is_number_integer())
            return false;
        pack.set_int(index, value.get<int>());
        return true;
    case lt::settings_pack::bool_type_base:
        if (!value.is_boolean())
            return false;
        pack.set_bool(index, value.get<bool>());
        return true;
    default:
        return false;
    }
}

// The update worker can apply an archive only once all of it has arrived. Torrents downloading side
// by side share the bandwidth and all finish near the end, leaving the worker idle until then; one at a
// time, in the order they were added (the download list's), the first archive arrives after its own
// share of the time and the worker applies it while the rest download. A torrent that gets nothing (a
// swarm without peers) stops counting as active once its start-up grace is over, so the next one runs
// beside it instead of waiting.
void set_queue(lt::settings_pack& pack)
{
    pack.set_int(lt::settings_pack::active_downloads, 1);
    pack.set_bool(lt::settings_pack::dont_count_slow_torrents, true);
    pack.set_int(lt::settings_pack::auto_manage_startup, 10);
}

} // namespace

lt::settings_pack make_rate_limits_pack(std::int64_t download_rate_limit, std::int64_t upload_rate_limit)
{
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, static_cast<int>(download_rate_limit));
    pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(upload_rate_limit));
    return pack;
}

lt::settings_pack make_settings_pack(const std::string& extra_settings_json, std::int64_t download_rate_limit,
                                     std::int64_t upload_rate_limit)
{
    lt::settings_pack pack = make_rate_limits_pack(download_rate_limit, upload_rate_limit);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // Finished torrents and the write-out of their data are noticed from alerts between two rounds of
    // the polling loop.
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage);
    set_queue(pack);
    const nlohmann::json extra = parse_extra(extra_settings_json);
    for (const auto& [name, value] : extra.items()) {
        if (!apply_one(pack, name, value))
            torrent_log()->error("Invalid torrent setting: {}={}", name, value.dump());
    }
    return pack;
}

std::string describe_settings(const lt::settings_pack& pack, const std::string& extra_settings_json)
{
    std::string text = fmt::format("{{'download_rate_limit': {}, 'upload_rate_limit': {}, "
                                   "'allow_multiple_connections_per_ip': {}",
                                   pack.get_int(lt::settings_pack::download_rate_limit),
                                   pack.get_int(lt::settings_pack::upload_rate_limit),
                                   download_manager::detail::render(
                                       pack.get_bool(lt::settings_pack::allow_multiple_connections_per_ip)));
    const nlohmann::json extra = parse_extra(extra_settings_json);
    for (const auto& [name, value] : extra.items()) {
        if (lt::setting_by_name(name) >= 0)
            text += fmt::format(", '{}': {}", name, value.dump());
    }
    return text + "}";
}

} // namespace tw::torrent_manager::detail
