// The demo content, published version after version into one update server tree with the real tools.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tw::test {

class ReleaseFixture
{
public:
    // Content and tree live below `dir`; packs of `pack_mib` MiB; torrents announce to `announce_url` and,
    // when `web_seed` is given, name that server as their web seed.
    ReleaseFixture(std::filesystem::path dir, double pack_mib, std::string announce_url,
                   std::string web_seed = {});

    // Writes the content of `version` and publishes it; throws with the tools' output on failure.
    // `content_version` (1 to 3, the demo content's versions) is what version `version` holds; 0: the
    // same number, so releases past the third can repeat older content with a newer version.
    void publish(int version, int content_version = 0);

    std::filesystem::path tree() const { return m_dir / "tree"; }
    // The content folder `version` was published from.
    std::filesystem::path content(int version) const { return m_dir / ("content" + std::to_string(version)); }
    nlohmann::json packs_info() const;

private:
    std::filesystem::path m_dir;
    double m_pack_mib;
    std::string m_announce_url;
    std::string m_web_seed;
};

// MD5 of a file as 32 lowercase hex digits, computed by md5sum.
std::string md5sum(const std::filesystem::path& file);

} // namespace tw::test
