// What every fault-matrix test stands on: releases published with the real tools, the dev server on
// free ports with a fault control file, and bounded runs of `tarnwick-cli update` against it.
#pragma once

#include "e2e/devserver_process.h"
#include "e2e/release_fixture.h"
#include "faults/cli_run.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

// The exit statuses of `tarnwick-cli update`.
inline constexpr int CAN_PLAY = 0;
inline constexpr int CRITICAL = 1;
inline constexpr int FILE_ACCESS = 2;
inline constexpr int STOPPED = 3;

struct UpdateOutcome
{
    std::optional<int> status; // nothing: still running at the bound, then killed
    std::string out;
    std::string describe() const;
};

// The update worker's log of a root ("" when there is none).
std::string worker_log(const std::filesystem::path& root);

class FaultFixture : public ::testing::Test
{
protected:
    explicit FaultFixture(double pack_mib = 1.0);
    void SetUp() override;

    // (Re)starts the dev server on the tree; the CDN lacks the patches, as in the demo.
    void serve();
    // Replaces the rules of the control file the server reads on every request.
    void set_faults(const std::vector<std::string>& rules);
    std::vector<std::string> update_argv(const std::filesystem::path& root, const std::string& system) const;
    std::map<std::string, std::string> update_env() const;
    // Runs an update to its end, or for at most `bound`.
    UpdateOutcome update(const std::filesystem::path& root, const std::string& system,
                         std::chrono::seconds bound = std::chrono::seconds(240));
    // Every pack of the published list lies in the root with its MD5, and the record names the release.
    void expect_converged(const std::filesystem::path& root);

    ScratchDir m_scratch;
    DevServerPorts ports;
    ReleaseFixture releases;
    std::unique_ptr<DevServerProcess> server;
    int m_runs = 0;
};

} // namespace tw::test
