/*
 * Turns each colon of a name into an underscore ("a:b" becomes "a_b") and selects the system's
 * certificate store.
 */
#include "platform/file_names.h"

namespace tw::platform {

std::string plain_name_component(std::string component)
{
    for (char& c : component)
        if (c == ':')
            c = '_';
    return component;
}

SystemTrustStore system_trust_store()
{
    return {.native = true, .ca_dir = {}};
}

} // namespace tw::platform
