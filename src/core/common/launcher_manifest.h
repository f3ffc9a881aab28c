// The signed description of a launcher build on the update server: the signature covers these lines,
// not the executable alone, so a build is accepted only as the version it was published as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::common {

// Beside "launcher/update.exe" on the server.
inline constexpr std::string_view LAUNCHER_MANIFEST_FILE = "update.exe.manifest";
inline constexpr std::string_view LAUNCHER_MANIFEST_SIGNATURE_FILE = "update.exe.manifest.sig";

// Put before the manifest's text in what is signed: a signature made with the same key over other bytes
// (another kind of file, a later format) never holds for a manifest.
inline constexpr std::string_view LAUNCHER_MANIFEST_CONTEXT = "tarnwick-launcher-manifest-v1\n";

struct LauncherManifest
{
    std::string product; // "Tarnwick Launcher"
    std::string version; // the launcher version text, dotted decimal numbers
    std::uint64_t size = 0;
    std::string sha256; // of the executable, 64 lowercase hexadecimal digits
    // The publisher withdraws a release on purpose: an older version may replace a newer one, but only
    // one up to `replaces_at_most`, so that the rollback cannot be replayed against later releases.
    bool rollback = false;
    std::string replaces_at_most; // with `rollback` a launcher version, else empty

    bool operator==(const LauncherManifest&) const = default;
};

// The manifest as text: "product: ...", "version: ...", "size: ...", "sha256: ...", "rollback: yes|no"
// and, for a rollback, "replaces-at-most: ...", one a line in this order, each ended by a line feed.
std::string write_launcher_manifest(const LauncherManifest& manifest);

// The manifest of exactly that text; no value for anything else (another order, a missing or extra
// line, a malformed value, a rollback without its bound).
std::optional<LauncherManifest> read_launcher_manifest(std::string_view text);

// The bytes the publisher signs and the launcher verifies for a manifest's text: the context, then the text.
std::string launcher_manifest_signed_bytes(std::string_view text);

// Whether a launcher version text is dotted decimal numbers ("1.0.2.127").
bool is_launcher_version(std::string_view version);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`, number by number (a missing number
// counts as 0); no value when either is not a launcher version.
std::optional<int> compare_launcher_versions(std::string_view a, std::string_view b);

} // namespace tw::common
