// tarnwick_soak --minutes M [--seed S] [--pack-mib X]: update after update of one root under a seeded
// random schedule of faults; stops at the first cycle that breaks a rule, with the seed to replay it.
#include "soak/soak_cycle.h"
#include "soak/soak_world.h"

#include "faults/cli_run.h"
#include "support/scratch_dir.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace tw::soak;
using Clock = std::chrono::steady_clock;

// Values for the options that are not given; parse replaces the seed in any case.
struct Options
{
    double minutes = 3;
    std::uint64_t seed = 0;
    double pack_mib = 2;
};

// Reads the arguments as pairs of key and value. The loop stops before a key without a value, and
// the final parity test then rejects the line: with "--seed 7 --minutes" argc is 4, so the seed is
// read but the result is false. A value that is not a number throws instead of returning false.
bool parse(int argc, char** argv, Options& options)
{
    // Without --seed the clock picks one, so runs differ; main prints it for a replay.
    options.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--minutes")
            options.minutes = std::stod(argv[i + 1]);
        else if (key == "--seed")
            options.seed = std::stoull(argv[i + 1]);
        else if (key == "--pack-mib")
            options.pack_mib = std::stod(argv[i + 1]);
        else
            return false;
    }
    return argc % 2 == 1;
}

std::string tail(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    while (lines-- > 0 && at > 0)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

double seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

// The count includes what process_figures itself holds open while counting. That share is the same
// at the start and at the end, so it cancels out in the growth.
std::size_t own_descriptors()
{
    return process_figures(::getpid()).descriptors;
}

} // namespace

// Exits with 64 on wrong usage, 1 at the first broken rule and 0 when the time is up.
int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: tarnwick_soak [--minutes M] [--seed S] [--pack-mib X]\n";
        return 64;
    }
    std::cout << "soak: seed " << options.seed << ", " << options.minutes << " minutes, packs of "
              << options.pack_mib << " MiB" << std::endl;
    // One generator feeds all plans in turn, so cycle 7 can only be replayed by going through the
    // six before it.
    std::mt19937_64 random(options.seed);
    SoakWorld world(options.pack_mib, 384);

    // Counted from after the world is set up; fractions work, 0.5 being 30 s. The limit is checked
    // between cycles only, so the last one may run past it.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double, std::ratio<60>>(options.minutes));
    // Taken once the world exists, so that what it holds open belongs to the baseline.
    const std::size_t descriptors_at_start = own_descriptors();
    // Indexed by the value of the Fault, so fault_kinds must match the number of enumerators.
    std::array<int, fault_kinds> faults{};
    int cycles = 0, converged = 0, left_processes = 0;
    double longest_convergence = 0;
    std::uint64_t server_peak_kib = 0, cli_peak_kib = 0;
    std::size_t server_descriptors_min = SIZE_MAX, server_descriptors_max = 0;
    pid_t server = -1;
    // When the root stopped being known right; an empty root is not converged yet.
    Clock::time_point disturbed_since = Clock::now();
    bool disturbed = true;

    while (Clock::now() < end) {
        const CyclePlan plan = plan_cycle(random);
        const int number = ++cycles;
        ++faults[static_cast<int>(plan.fault)];
        // Taken before run_cycle, because the change it makes may already leave the root out of
        // date.
        const auto cycle_start = Clock::now();
        CycleOutcome outcome = run_cycle(world, plan, number);

        // Nothing of the run may outlive it; a killed CLI's worker gets a moment to notice.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!world.processes_left().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // What is still there after 20 s is killed. Only the first process is named, and only if
        // the run itself had not failed already.
        for (const pid_t pid : world.processes_left()) {
            ++left_processes;
            if (outcome.failure.empty())
                outcome.failure =
                    "left behind: " + std::to_string(pid) + " " + tw::test::process_cmdline(pid);
            ::kill(pid, SIGKILL);
        }

        std::string differences;
        // Any run that claims success is compared, even one whose fault allowed it to fail: a kill
        // that came too late leaves a finished update to check.
        if (outcome.failure.empty() && outcome.status == 0) {
            differences = world.differences(plan.fault == Fault::full_disk);
            if (!differences.empty())
                outcome.failure =
                    "the run ended at CAN_PLAY with the root unlike the release:\n" + differences;
        }

        const auto status = outcome.status ? std::to_string(*outcome.status) : std::string("killed");
        std::printf("cycle %d: %s, %s, %s: exit %s in %.1f s%s%s\n", number, name_of(plan.change),
                    name_of(plan.fault), plan.system.c_str(), status.c_str(),
                    static_cast<double>(outcome.took.count()) / 1000, outcome.detail.empty() ? "" : "; ",
                    outcome.detail.c_str());
        // Flushed before the failure report, which goes through std::cout, so that the cycle's
        // line comes first.
        std::fflush(stdout);
        if (!outcome.failure.empty()) {
            std::cout << "soak: FAILED at cycle " << number << ": " << outcome.failure
                      << "\n--- the run's output:\n"
                      << tail(outcome.output, 30) << "\nreplay with: scripts/soak.sh --seed " << options.seed
                      << " --minutes " << options.minutes << std::endl;
            return 1;
        }

        cli_peak_kib = std::max(cli_peak_kib, outcome.peak_kib);
        if (outcome.status == 0) {
            ++converged;
            // Measures from the first disturbed cycle to the next success, across several cycles
            // if need be: a kill in a cycle begun at 100 s and a success checked at 112 s count as
            // 12 s.
            if (disturbed)
                longest_convergence = std::max(longest_convergence, seconds(Clock::now() - disturbed_since));
            disturbed = false;
        } else if (!disturbed) {
            // Only the first unsuccessful cycle sets the start; later ones leave it alone, or the
            // time to converge would come out too short.
            disturbed = true;
            disturbed_since = cycle_start;
        }

        // Publishing starts a new server process. Descriptor extremes from two processes say
        // nothing about growth, so they start afresh; peak memory is kept across servers.
        if (world.server_pid() != server) {
            server = world.server_pid();
            server_descriptors_min = SIZE_MAX;
            server_descriptors_max = 0;
        }
        const ProcessFigures server_figures = process_figures(server);
        server_peak_kib = std::max(server_peak_kib, server_figures.peak_kib);
        server_descriptors_min = std::min(server_descriptors_min, server_figures.descriptors);
        server_descriptors_max = std::max(server_descriptors_max, server_figures.descriptors);
    }

    std::cout << "soak: faults:";
    for (int kind = 0; kind < fault_kinds; ++kind)
        std::cout << (kind ? ", " : " ") << name_of(static_cast<Fault>(kind)) << " " << faults[kind];
    // Signed, as the count may also have fallen.
    const long own_growth = static_cast<long>(own_descriptors()) - static_cast<long>(descriptors_at_start);
    // A maximum of 0 means no reading, as with --minutes 0; the minimum is then still SIZE_MAX and
    // the subtraction would wrap round.
    const std::size_t server_growth =
        server_descriptors_max == 0 ? 0 : server_descriptors_max - server_descriptors_min;
    std::cout << "\nsoak: " << cycles << " cycles, " << converged << " converged, longest time to converge "
              << static_cast<int>(longest_convergence + 0.5) << " s, " << left_processes
              << " processes left behind, descriptors +" << own_growth << " (soak) +" << server_growth
              << " (server), peak memory: server " << server_peak_kib / 1024 << " MiB, cli "
              << cli_peak_kib / 1024 << " MiB, seed " << options.seed << std::endl;
    return 0;
}
