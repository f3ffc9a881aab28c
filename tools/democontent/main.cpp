// tarnwick-democontent: writes one version of the demo's game content for tarnwick-publish. Exit
// status 0 done, 1 failed, 2 usage error.
#include "demo_content.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Bad arguments end with 2 before anything is written; an exception while writing ends with 1.
int main(int argc, char** argv)
{
    std::string out;
    int version = 1;
    double pack_mib = 12;
    CLI::App app{"Write one version of the Tarnwick demo content (pack files and gamedir/)",
                 "tarnwick-democontent"};
    app.add_option("--out", out, "Content folder to write (emptied first)")->required();
    app.add_option("--version", version, "Content version")
        ->required()
        ->check(CLI::Range(1, tw::democontent::LAST_VERSION));
    // The lower limit of 0.01 MiB is 10485 bytes, more than the 4096-byte stretch an edit needs.
    app.add_option("--pack-mib", pack_mib, "Size of each pack in MiB")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 4096.0));
    // Stays 0 when the option is absent, which selects the demo's own packs; the range check
    // applies only to a given value.
    int edited_packs = 0;
    app.add_option("--edited-packs", edited_packs,
                   "Instead of the demo's packs, this many packs each edited a little in every version")
        ->check(CLI::Range(1, 64));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help: exit prints the text and returns 0, while its various
        // error codes all become 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    try {
        tw::democontent::write_content(out, version, static_cast<std::uint64_t>(pack_mib * 1024 * 1024),
                                       edited_packs);
    } catch (const std::exception& error) {
        std::cerr << "tarnwick-democontent: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
