// tarnwick-cli version: the launcher version this tool was built with.
#include "cli_command.h"

#include "core/config/config.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tw::cli {

void add_version_command(CLI::App& app)
{
    auto* command = app.add_subcommand("version", "Print the launcher version");
    command->callback([] { std::cout << config::LAUNCHER_VERSION << "\n"; });
}

} // namespace tw::cli
