// tarnwick-cli: one tool, one subcommand per job. Exit status 0 on success, 1 on a failed job,
// 2 on a usage error.
#include "core/config/config.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"Tarnwick Launcher command-line tool"};
    app.require_subcommand(1);

    auto* version = app.add_subcommand("version", "Print the launcher version");
    version->callback([] { std::cout << tw::config::LAUNCHER_VERSION << "\n"; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    return 0;
}
