// One cycle of the soak: what the seeded schedule chose (a change before the run, a fault during it,
// the download system), the run of `tarnwick-cli update` with that fault, and what came of it.
#pragma once

#include "soak/soak_world.h"

#include <chrono>
#include <optional>
#include <random>
#include <string>

namespace tw::soak {

enum class Change
{
    none,
    new_release,
    damage
};
enum class Fault
{
    none,
    kill_cli,
    kill_worker,
    graceful_close,
    dropped,
    stalled,
    maintenance,
    full_disk
};

const char* name_of(Change change);
const char* name_of(Fault fault);
inline constexpr int fault_kinds = 8;

// A fault the run is expected to survive: it must end at CAN_PLAY with the release installed.
bool run_must_finish(Fault fault);

struct CyclePlan
{
    Change change = Change::none;
    Fault fault = Fault::none;
    std::string system;
    std::uint64_t choice = 0; // the seed's pick within the fault (a moment, a byte, a size)
};

CyclePlan plan_cycle(std::mt19937_64& random);

struct CycleOutcome
{
    std::optional<int> status; // nothing: killed by the soak
    std::string detail;        // what the change and the fault did
    std::string output;        // the run's output
    std::chrono::milliseconds took{0};
    std::uint64_t peak_kib = 0; // the CLI's, when it ended on its own
    std::string failure;        // non-empty: a rule of the soak was broken
};

CycleOutcome run_cycle(SoakWorld& world, const CyclePlan& plan, int number);

} // namespace tw::soak
