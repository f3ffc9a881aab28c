// The server choice's view of the process's settings store.
#pragma once

#include "core/url_manager/server_settings.h"

namespace tw::settings_manager {
class SettingsManager;
}

namespace tw::url_manager {

// Holds only a reference, so the store must outlive this object. The overrides forward each call
// to it and cache nothing here; a stored value that is no string reads as absent.
class SettingsStoreAccess final : public ServerSettings
{
public:
    explicit SettingsStoreAccess(settings_manager::SettingsManager& store) : m_store(store) {}

    std::optional<std::string> default_server_url() const override;
    void set_default_server_url(const std::string& url) override;
    std::string locale() const override;

private:
    settings_manager::SettingsManager& m_store;
};

} // namespace tw::url_manager
