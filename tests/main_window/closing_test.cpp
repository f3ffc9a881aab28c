// The shipped launcher closed by the session (SIGTERM, which closes the window as its exit entry does)
// in each long state, on the offscreen platform against tarnwick-devserver: the process ends within
// the close's bound of 3 s, leaves no pid file, and a start right after opens its window.
#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The bound the close promises, and what a test run on a loaded machine may add to it.
constexpr auto CLOSE_BOUND = std::chrono::seconds(3);
constexpr auto MARGIN = std::chrono::seconds(2);

// The launcher installed in a game root with its resources, served by a dev server of its own.
class Installation
{
public:
    Installation(double pack_mib, const json& extra_settings)
    {
        m_releases = std::make_unique<tw::test::ReleaseFixture>(m_scratch / "releases", pack_mib,
                                                                m_ports.announce_url());
        m_releases->publish(1);
        m_server =
            std::make_unique<tw::test::DevServerProcess>(m_releases->tree(), m_scratch / "state", m_ports);
        json settings =
            json::parse(tw::test::launcher_hosts_settings(m_ports, m_ports.server_url(), m_ports.cdn_url()));
        settings["ca_bundle"] = m_server->cacert().string();
        settings.update(extra_settings);
        std::ofstream(m_scratch / "settings.json") << settings.dump(2);
        fs::create_directories(root());
        fs::create_directories(temp());
        fs::copy_file(TW_LAUNCHER_EXE, root() / "Tarnwick Launcher");
        fs::copy(fs::path(TW_LAUNCHER_EXE).parent_path() / "res", root() / "res",
                 fs::copy_options::recursive);
    }

    fs::path root() const { return m_scratch / "root"; }
    fs::path temp() const { return m_scratch / "tmp"; }
    fs::path tree() const { return m_releases->tree(); }
    json packs_info() const { return m_releases->packs_info(); }
    std::string log() const { return slurp(root() / "launcher.log"); }

    struct Run
    {
        tw::test::ProcessResult result;
        std::string log;                      // what this start logged
        std::optional<Clock::duration> ended; // from the close request to the process's end
    };

    // Starts the launcher and closes it once its log (of this start) holds `close_at`.
    Run start_and_close(const std::string& close_at)
    {
        const std::size_t offset = log().size();
        std::optional<Clock::time_point> closed;
        Run run;
        run.result = tw::test::run_process(
            {(root() / "Tarnwick Launcher").string()},
            {.working_dir = root(),
             .env = {{"QT_QPA_PLATFORM", "offscreen"},
                     {"TMPDIR", temp().string()},
                     {"TARNWICK_BUILD_SETTINGS", (m_scratch / "settings.json").string()}},
             .unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "SSL_CERT_FILE", "CURL_CA_BUNDLE"},
             .terminate_when = [&] {
                 if (!contains(log().substr(std::min(offset, log().size())), close_at))
                     return false;
                 closed = Clock::now();
                 return true;
             }});
        if (closed)
            run.ended = Clock::now() - *closed;
        run.log = log().substr(offset);
        return run;
    }

private:
    tw::test::ScratchDir m_scratch;
    tw::test::DevServerPorts m_ports;
    std::unique_ptr<tw::test::ReleaseFixture> m_releases;
    std::unique_ptr<tw::test::DevServerProcess> m_server;
};

struct CloseCase
{
    const char* name;
    double pack_mib;
    json settings;
    std::function<void(Installation&)> prepare;
    // Closed once the log holds this.
    const char* close_at;
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClosedInALongState : public testing::TestWithParam<CloseCase>
{};

// Packs of several GiB without the disk space: sparse files hash at the digest's speed.
void sparse_packs(Installation& installation)
{
    fs::create_directories(installation.root() / "packs");
    const json packs_info = installation.packs_info();
    for (const auto& [pack, info] : packs_info.items()) {
        std::ofstream(installation.root() / "packs" / (pack + ".tw")).close();
        fs::resize_file(installation.root() / "packs" / (pack + ".tw"), std::uintmax_t{4} << 30);
    }
}

json slow_torrents()
{
    // libtorrent exempts local peers from rate limits unless told otherwise; the loopback-only settings
    // are repeated because the set replaces the build's whole.
    return {{"torrent_settings",
             {{"download_rate_limit", 500000},
              {"ignore_limits_on_local_network", false},
              {"listen_interfaces", "127.0.0.1:0"},
              {"enable_dht", false},
              {"enable_lsd", false},
              {"enable_upnp", false},
              {"enable_natpmp", false},
              {"enable_incoming_utp", false},
              {"enable_outgoing_utp", false},
              {"min_reconnect_time", 1}}}};
}

} // namespace

TEST_P(ClosedInALongState, ProcessEndsWithinTheBoundAndTheNextStartOpensItsWindow)
{
    const CloseCase& c = GetParam();
    Installation installation(c.pack_mib, c.settings);
    if (c.prepare)
        c.prepare(installation);

    const auto first = installation.start_and_close(c.close_at);
    ASSERT_TRUE(first.ended) << first.log;
    EXPECT_EQ(first.result.exit_status, 0) << first.result.err;
    EXPECT_TRUE(contains(first.log, "[ui] accept_close")) << first.log;
    EXPECT_LE(*first.ended, CLOSE_BOUND + MARGIN)
        << std::chrono::duration_cast<std::chrono::milliseconds>(*first.ended).count() << " ms\n"
        << first.log;
    EXPECT_TRUE(contains(first.log, "pidfile removed: ")) << first.log;
    EXPECT_FALSE(fs::exists(installation.temp() / "Tarnwick_Launcher.pid"));

    // At once: the window comes up and its workflow runs, no "already running".
    const auto second = installation.start_and_close("\trun MainThread\n");
    EXPECT_FALSE(contains(second.log, "Launcher is already running")) << second.log;
    EXPECT_TRUE(contains(second.log, "\trun_launcher\n")) << second.log;
    EXPECT_EQ(second.result.exit_status, 0) << second.result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosedInALongState,
    testing::Values(
        // The digests of 4 GiB packs take far longer than the bound.
        CloseCase{"hash_verification", 0.5, json::object(), sparse_packs, "relevant_packs ("},
        // The server is under maintenance: the workflow waits 5 s between its checks.
        CloseCase{"maintenance_wait", 0.5, json::object(),
                  [](Installation& installation) {
                      std::ofstream(installation.tree() / "server_access_file.txt") << "1";
                  },
                  "[ui] state [CHECK_SERVER_PATCH]"},
        // The update question counts down in its own loop.
        CloseCase{"update_question", 0.5, json::object(), {}, "[ui] ask_update_game"},
        // A slow transfer with the update worker waiting for its archives.
        CloseCase{"update_running", 6, slow_torrents(), {}, "[ui] state [UPDATE_GAME] "}),
    [](const auto& info) { return std::string(info.param.name); });
