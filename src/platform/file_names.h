// What the file system takes as a plain name, and where it keeps the machine owner's trusted
// certificates.
#pragma once

#include <filesystem>
#include <string>

namespace tw::platform {

// `component` (one name of a path from an outside source, no separators) with every character the
// file system would read as more than a name replaced by '_': on Windows a colon names a drive or
// a data stream.
std::string plain_name_component(std::string component);

// The machine owner's trust store as the HTTP client can use it: the system's own store (Windows) or
// a folder of hashed certificates (Linux; empty when missing).
struct SystemTrustStore
{
    bool native = false;
    std::filesystem::path ca_dir;
};
SystemTrustStore system_trust_store();

} // namespace tw::platform
