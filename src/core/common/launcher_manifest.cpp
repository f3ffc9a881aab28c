// The signed description of a launcher build on the update server.
#include "core/common/launcher_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace tw::common {
namespace {

// Turns a manifest into a fixed run of "name: value" lines and back, and puts dotted version
// numbers in order. The format string of the writer spells out the names of FIELDS in the same
// order, so the two must change together. The reader eats its input from the front and accepts it
// only when nothing is left. The version check and the comparison both rest on version_numbers, so
// a text that passes the one can be ordered by the other.
constexpr std::array<std::string_view, 5> FIELDS = {"product", "version", "size", "sha256", "rollback"};
constexpr std::string_view ROLLBACK_BOUND_FIELD = "replaces-at-most";

bool is_lower_hex(std::string_view text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The numbers of a version text; no value unless it is dotted decimal numbers of at most 9 digits each.
std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view version)
{
    std::vector<std::uint32_t> numbers;
    while (true) {
        const auto dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so only the comparison with the
        // part's end refuses "12a". Nine digits reach 999999999 at most, which fits 32 bits.
        // "1..2" and "1." both fail on an empty part.
        if (part.empty() || part.size() > 9 || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        numbers.push_back(value);
        if (dot == std::string_view::npos)
            return numbers;
        version.remove_prefix(dot + 1);
    }
}

} // namespace

std::string write_launcher_manifest(const LauncherManifest& manifest)
{
    std::string text =
        fmt::format("product: {}\nversion: {}\nsize: {}\nsha256: {}\nrollback: {}\n", manifest.product,
                    manifest.version, manifest.size, manifest.sha256, manifest.rollback ? "yes" : "no");
    if (manifest.rollback)
        text += fmt::format("{}: {}\n", ROLLBACK_BOUND_FIELD, manifest.replaces_at_most);
    return text;
}

std::optional<LauncherManifest> read_launcher_manifest(std::string_view text)
{
    // These are views into the caller's text, one slot more than FIELDS for the bound. That last
    // slot stays empty without a rollback, and so does replaces_at_most.
    std::array<std::string_view, FIELDS.size() + 1> values;
    const auto read_line = [&](std::size_t index, std::string_view field) {
        // The last line needs its line feed as well: a text cut off before it is refused.
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::string prefix = fmt::format("{}: ", field);
        if (!line.starts_with(prefix))
            return false;
        values[index] = line.substr(prefix.size());
        return true;
    };
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        if (!read_line(i, FIELDS[i]))
            return std::nullopt;
    // Any value other than "yes" counts as no rollback for now; one that is not "no" either is
    // refused further down.
    const bool rollback = values[4] == "yes";
    // A rollback names the newest version it may replace: without a bound it would replace every later one.
    if (rollback && (!read_line(FIELDS.size(), ROLLBACK_BOUND_FIELD) || !is_launcher_version(values[5])))
        return std::nullopt;
    // This also catches a bound line after "rollback: no", since that line was never read.
    if (!text.empty())
        return std::nullopt;
    LauncherManifest manifest;
    manifest.product = std::string(values[0]);
    manifest.version = std::string(values[1]);
    const auto [end, error] =
        std::from_chars(values[2].data(), values[2].data() + values[2].size(), manifest.size);
    // The end check refuses trailing characters after the size, and the error check a number
    // beyond 64 bits.
    if (manifest.product.empty() || !is_launcher_version(manifest.version) || values[2].empty() ||
        error != std::errc() || end != values[2].data() + values[2].size() || !is_lower_hex(values[3], 64) ||
        (values[4] != "yes" && values[4] != "no"))
        return std::nullopt;
    manifest.sha256 = std::string(values[3]);
    manifest.rollback = rollback;
    manifest.replaces_at_most = std::string(values[5]);
    return manifest;
}

std::string launcher_manifest_signed_bytes(std::string_view text)
{
    std::string bytes(LAUNCHER_MANIFEST_CONTEXT);
    bytes += text;
    return bytes;
}

bool is_launcher_version(std::string_view version)
{
    return version_numbers(version).has_value();
}

std::optional<int> compare_launcher_versions(std::string_view a, std::string_view b)
{
    auto left = version_numbers(a);
    auto right = version_numbers(b);
    if (!left || !right)
        return std::nullopt;
    // Padding with zeros makes "1.2" equal to "1.2.0". The vectors then compare number by number,
    // so "1.10" is newer than "1.9", which a comparison of the texts would get wrong.
    const std::size_t length = std::max(left->size(), right->size());
    left->resize(length, 0);
    right->resize(length, 0);
    return *left < *right ? -1 : *left == *right ? 0 : 1;
}

} // namespace tw::common
