// tarnwick-cli: one tool, one subcommand per job. Exit status 0 on success, 1 on a failed job (one
// line on standard error says why), 2 on a usage error.
#include "cli_command.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"Tarnwick Launcher command-line tool"};
    app.require_subcommand(1);

    tw::cli::add_version_command(app);
    tw::cli::add_record_command(app);
    tw::cli::add_patch_command(app);
    tw::cli::add_catalogue_command(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    } catch (const tw::cli::CliFailure& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
