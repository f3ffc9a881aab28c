// tarnwick-cli catalogue: every text of the launcher as it will be shown, for translators and reviewers.
#include "cli_command.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace tw::cli {

void add_catalogue_command(CLI::App& app)
{
    auto* command = app.add_subcommand(
        "catalogue", "Print the message catalogue as JSON: code -> name and the text in every language");
    command->callback([] {
        // Ordered by code, as the translators' table is.
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [code, entry] : locale::catalogue()) {
            nlohmann::ordered_json texts = {{"name", entry.name}};
            for (size_t i = 0; i < config::LOCALE_LIST.size(); ++i)
                texts[std::string(config::LOCALE_LIST[i].code)] = entry.texts[i];
            out[std::to_string(code)] = std::move(texts);
        }
        std::cout << out.dump(2, ' ', false) << "\n";
    });
}

} // namespace tw::cli
