// "default_server_url" and the language code, read from and written to the settings store.
#include "core/url_manager/settings_store_access.h"

#include "core/settings/settings_manager.h"

namespace tw::url_manager {

std::optional<std::string> SettingsStoreAccess::default_server_url() const
{
    const auto value = m_store.get("default_server_url");
    if (const auto* text = value.get_if<std::string>())
        return *text;
    return std::nullopt;
}

void SettingsStoreAccess::set_default_server_url(const std::string& url)
{
    m_store.set("default_server_url", url);
}

std::string SettingsStoreAccess::locale() const
{
    return m_store.locale();
}

} // namespace tw::url_manager
