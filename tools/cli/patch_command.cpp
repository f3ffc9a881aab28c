// tarnwick-cli patch / parse-path: apply a patch file to a pack in place; show how a name is read.
#include "cli_command.h"

#include "core/patch/patch_file.h"
#include "core/patch/patch_names.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace tw::cli {

// Only registers the two subcommands; their work runs later, inside app.parse(). CLI11 writes the
// parsed words through references to the strings, so these are shared: the copy each callback
// holds keeps them alive after this function has returned.
void add_patch_command(CLI::App& app)
{
    auto pack = std::make_shared<std::string>();
    auto patch_file = std::make_shared<std::string>();
    auto* patch = app.add_subcommand("patch", "Apply a patch file to a pack file in place");
    patch->add_option("PACK", *pack, "The pack file, changed in place")->required();
    patch->add_option("PATCH_FILE", *patch_file, "The patch file")->required();
    patch->callback([pack, patch_file] {
        try {
            tw::patch::file_patch_inplace(*pack, *patch_file);
        } catch (const std::exception& error) {
            // Rethrown as the type that main() turns into one line on standard error and exit
            // status 1.
            throw CliFailure(error.what());
        }
    });

    auto text = std::make_shared<std::string>();
    auto* parse = app.add_subcommand("parse-path", "Print the pack and patch names read from a name");
    parse->add_option("TEXT", *text, "A download list entry or an archive name")->required();
    parse->callback([text] {
        const auto parsed = tw::patch::parse_path(*text);
        // A name without a patch part still gives two lines.
        std::cout << "pack: " << parsed.pack << "\n"
                  << "patch: " << (parsed.patch ? *parsed.patch : std::string("(none)")) << "\n";
    });
}

} // namespace tw::cli
