/*
 * Draws the plan for one cycle from the random generator and carries it out against the SoakWorld.
 * The change comes first, then the faults that live in the server's rule file, the access file or
 * the disk, so that they are in force before the CLI starts; kills, closes and the end of
 * maintenance happen while it runs. Afterwards the faults are lifted and the exit status is judged
 * against the plan. One number, the plan's choice, supplies the moments, sizes and counts, so the
 * same plan asks for the same fault again.
 */
#include "soak/soak_cycle.h"

#include "faults/cli_run.h"

#include <csignal>
#include <thread>

namespace tw::soak {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* name_of(Change change)
{
    switch (change) {
    case Change::none:
        return "nothing changed";
    case Change::new_release:
        return "new release";
    case Change::damage:
        return "damaged pack";
    }
    return "?";
}

const char* name_of(Fault fault)
{
    switch (fault) {
    case Fault::none:
        return "none";
    case Fault::kill_cli:
        return "kill -9 cli";
    case Fault::kill_worker:
        return "kill -9 worker";
    case Fault::graceful_close:
        return "graceful close";
    case Fault::dropped:
        return "dropped connections";
    case Fault::stalled:
        return "stalled connection";
    case Fault::maintenance:
        return "maintenance";
    case Fault::full_disk:
        return "full disk";
    }
    return "?";
}

// The other four kinds may cut the run short, so run_cycle holds their exit status to looser rules
// and plan_cycle pairs them with a change more often.
bool run_must_finish(Fault fault)
{
    return fault == Fault::none || fault == Fault::dropped || fault == Fault::stalled ||
           fault == Fault::maintenance;
}

CyclePlan plan_cycle(std::mt19937_64& random)
{
    // The weights follow the order of the Fault enumerators, since the drawn index is cast
    // straight to Fault. They add up to 100 and so read as percentages: none 20, kill_cli 16,
    // full_disk 12. A new kind without a weight here is never drawn.
    static const std::discrete_distribution<int> faults({20, 16, 12, 12, 12, 8, 8, 12});
    // Drawing is not a const operation, so each call works on its own copy of the table.
    std::discrete_distribution<int> pick_fault = faults;
    CyclePlan plan;
    plan.fault = static_cast<Fault>(pick_fault(random));
    // Interruptions are worth most in the middle of an update: usually there is one to interrupt.
    const bool interrupting = !run_must_finish(plan.fault);
    // With an interrupting fault 45 rolls in 100 publish, 30 damage and 25 change nothing;
    // otherwise it is 25, 15 and 60. A roll of 42 publishes before a kill but changes nothing
    // before a stall.
    const int roll = static_cast<int>(random() % 100);
    if (roll < (interrupting ? 45 : 25))
        plan.change = Change::new_release;
    else if (roll < (interrupting ? 75 : 40))
        plan.change = Change::damage;
    plan.system = random() % 2 == 0 ? "torrent" : "http";
    // Fault, roll, system and choice are drawn in this order; moving a draw changes what a noted
    // seed replays.
    plan.choice = random();
    return plan;
}

namespace {

pid_t find_worker(pid_t cli)
{
    for (const pid_t child : test::child_processes(cli))
        if (test::process_cmdline(child).find("--tarnwick-worker update") != std::string::npos)
            return child;
    return -1;
}

} // namespace

CycleOutcome run_cycle(SoakWorld& world, const CyclePlan& plan, int number)
{
    CycleOutcome outcome;
    switch (plan.change) {
    case Change::none:
        break;
    case Change::new_release:
        world.publish_next();
        outcome.detail = "release " + std::to_string(world.published()) + " published";
        break;
    case Change::damage:
        outcome.detail = world.damage(plan.choice);
        break;
    }

    const std::uint64_t choice = plan.choice;
    std::vector<std::string> rules;
    // Drops after 4096 to 404095, one to three times: a choice of 1000000 gives
    // drop=204096,times=2.
    if (plan.fault == Fault::dropped)
        rules.push_back("path=binaries/,drop=" + std::to_string(4096 + choice % 400000) +
                        ",times=" + std::to_string(1 + choice % 3));
    if (plan.fault == Fault::stalled)
        rules.push_back("path=binaries/,stall=2,after=" + std::to_string(choice % 200000) + ",times=1");
    world.set_faults(rules);
    if (plan.fault == Fault::maintenance)
        world.set_maintenance(true);
    if (plan.fault == Fault::full_disk) {
        // 0 to 5 MiB stay free: a choice of 1000000 leaves 4.
        const std::uint64_t keep = (choice % 6) << 20;
        world.fill(keep);
        outcome.detail +=
            (outcome.detail.empty() ? "" : ", ") + std::to_string(keep >> 20) + " MiB left free";
    }

    const auto started = std::chrono::steady_clock::now();
    // A moment within the first seconds of the run, where a small update spends its time.
    const auto moment = std::chrono::milliseconds(choice % 2500);
    {
        test::CliRun run(world.update_argv(plan.system), world.update_env(),
                         world.scratch("run" + std::to_string(number) + ".txt"));
        switch (plan.fault) {
        case Fault::kill_cli:
            // The predicate never holds, so this spends the whole seconds of the moment and the
            // sleep below the rest: 1700 ms is 1 s here and 700 ms there.
            run.wait_until([] { return false; }, std::chrono::duration_cast<std::chrono::seconds>(moment));
            std::this_thread::sleep_for(moment % 1000);
            if (!run.poll()) {
                run.kill9();
                outcome.detail += " killed after " + std::to_string(moment.count()) + " ms";
            }
            break;
        case Fault::kill_worker: {
            pid_t worker = -1;
            run.wait_until([&] { return (worker = find_worker(run.pid())) > 0; }, 30s);
            std::this_thread::sleep_for(moment % 3000);
            // The worker may have ended during the sleep, or never have been found. The test for a
            // positive pid matters: kill with -1 signals every process the caller may reach.
            if (worker > 0 && test::process_alive(worker)) {
                ::kill(worker, SIGKILL);
                outcome.detail += " worker killed";
            }
            break;
        }
        case Fault::graceful_close:
            std::this_thread::sleep_for(moment);
            if (!run.poll()) {
                ::kill(run.pid(), SIGTERM);
                outcome.detail += " closed after " + std::to_string(moment.count()) + " ms";
                // A close ends the run in a bounded time, whatever it was doing.
                if (!run.wait(10s))
                    outcome.failure = "the run did not end within 10 s of SIGTERM";
            }
            break;
        case Fault::maintenance:
            // Maintenance was on before the run started and is lifted 1 to 3.5 s into it, which
            // gives the run its chance to finish as run_must_finish demands.
            std::this_thread::sleep_for(moment + 1s);
            world.set_maintenance(false);
            break;
        default:
            break;
        }
        // Reached after each fault, also when a close has already failed its 10 s limit; the check
        // below then keeps that earlier message.
        outcome.status = run.wait(300s);
        if (!outcome.status) {
            run.kill9();
            if (outcome.failure.empty())
                outcome.failure = "the run did not end within 300 s";
        } else if (*outcome.status == -1 && plan.fault == Fault::kill_cli) {
            // No status stands for a run killed by the soak. A CLI that finished before the kill
            // keeps its real exit status.
            outcome.status.reset();
        }
        outcome.output = run.output();
        outcome.peak_kib = run.peak_kib();
    }
    outcome.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Lifted before any return, whatever the plan was, so that no fault leaks into the next cycle.
    world.set_faults({});
    world.set_maintenance(false);
    world.unfill();

    if (!outcome.failure.empty())
        return outcome;
    // Exit status 0 is CAN_PLAY. A full disk may also end in 2; after a kill or a close any status
    // passes here.
    if (run_must_finish(plan.fault) && outcome.status != 0)
        outcome.failure = "the run should have ended at CAN_PLAY";
    else if (plan.fault == Fault::full_disk && outcome.status && *outcome.status != 0 && *outcome.status != 2)
        outcome.failure = "a full disk should end the run at the file access state";
    return outcome;
}

} // namespace tw::soak
