// What the web tests share: the test CA in force, a log file to read back, loopback servers and a
// URL map pointing at them.
#pragma once

#include "core/config/build_settings.h"
#include "core/url_manager/url_manager.h"
#include "support/scratch_dir.h"
#include "web/fixture/fixture_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tw::test {

// The test CA, made once per test process.
const TestPki& pki();

// The build settings of the test build with the values of `override_json` replaced.
config::BuildSettings settings_with(const std::string& override_json);

// A port on 127.0.0.1 where nothing listens.
int closed_port();
std::string closed_url(); // "https://127.0.0.1:<closed port>/"

// How many times `needle` occurs in `text`.
size_t count(const std::string& text, const std::string& needle);

// An in-memory settings store that counts its writes.
class MemorySettings final : public url_manager::ServerSettings
{
public:
    std::optional<std::string> stored;
    std::string language = "ru";
    int writes = 0;

    std::optional<std::string> default_server_url() const override { return stored; }
    void set_default_server_url(const std::string& url) override
    {
        stored = url;
        ++writes;
    }
    std::string locale() const override { return language; }
};

// Logging into a scratch file and the test CA installed as the bundle of the request layer.
class WebTest : public ::testing::Test
{
protected:
    WebTest();
    ~WebTest() override;

    std::string log_text() const;
    // A URL map over the test build's settings with `override_json` applied.
    url_manager::UrlManager& make_urls(const std::string& override_json = "{}");

    ScratchDir m_dir;
    std::filesystem::path m_log_path;
    std::unique_ptr<url_manager::UrlManager> m_urls;
};

} // namespace tw::test
