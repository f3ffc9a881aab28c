// What the server choice reads from and writes to the settings store.
#pragma once

#include <optional>
#include <string>

namespace tw::url_manager {

class ServerSettings
{
public:
    virtual ~ServerSettings() = default;
    // The stored "default_server_url", or no value.
    virtual std::optional<std::string> default_server_url() const = 0;
    // Stores "default_server_url" (the store saves its file).
    virtual void set_default_server_url(const std::string& url) = 0;
    // The interface language's code: "ru", "en" or "cn".
    virtual std::string locale() const = 0;
};

} // namespace tw::url_manager
