// tarnwick-cli: one tool, one subcommand per job. Exit status 0 on success, 1 on a failed job (one
// line on standard error says why), 2 on a usage error; `update` has statuses of its own.
#include "cli_command.h"

#include "app/worker_dispatch.h"
#include "platform/program_arguments.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // On Windows the arguments come from the wide command line, so paths in any language survive.
    const std::vector<std::string> args = tw::platform::program_arguments(argc, argv);
    // The update worker and the torrent-file fetcher are starts of this executable too.
    if (const auto worker_status = tw::app::run_worker_if_requested(args))
        return *worker_status;

    CLI::App app{"Tarnwick Launcher command-line tool"};
    app.require_subcommand(1);

    tw::cli::add_version_command(app);
    tw::cli::add_record_command(app);
    tw::cli::add_patch_command(app);
    tw::cli::add_catalogue_command(app);
    tw::cli::add_update_command(app);

    try {
        // CLI11 takes the arguments after the program's name, last first; the name titles the usage.
        if (!args.empty())
            app.name(args.front());
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        if (!reversed.empty())
            reversed.pop_back();
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    } catch (const tw::cli::CliExit& exit) {
        return exit.status();
    } catch (const tw::cli::CliFailure& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
