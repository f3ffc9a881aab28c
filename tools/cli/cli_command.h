// What every tarnwick-cli subcommand shares: how it reports a failed job.
#pragma once

#include <stdexcept>

namespace CLI {
class App;
}

namespace tw::cli {

// Thrown by a subcommand whose job failed: the message is printed on one line to standard error and
// the tool exits with status 1.
class CliFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a subcommand that ends the tool with its own exit status.
class CliExit
{
public:
    explicit CliExit(int status) : m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Each area adds its subcommands to the tool (one function per file, called from main.cpp).
void add_version_command(CLI::App& app);
void add_record_command(CLI::App& app);
void add_patch_command(CLI::App& app);
void add_catalogue_command(CLI::App& app);
void add_update_command(CLI::App& app);

} // namespace tw::cli
