/*
 * Leaves names unchanged, and offers the system's certificate folder only if it exists; a failed
 * check counts as missing instead of throwing.
 */
#include "platform/file_names.h"

#include <system_error>

namespace tw::platform {

std::string plain_name_component(std::string component)
{
    return component;
}

SystemTrustStore system_trust_store()
{
    static const std::filesystem::path ca_dir = "/etc/ssl/certs";
    std::error_code error;
    return {.native = false,
            .ca_dir = std::filesystem::is_directory(ca_dir, error) ? ca_dir : std::filesystem::path()};
}

} // namespace tw::platform
