// The verification wired to this launcher's folder and update server.
#include "core/config/config.h"
#include "core/verification/verification.h"
#include "core/web/server_files.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tw::main_utils {

ServerQueries update_server_queries()
{
    // The lambdas initialise ServerQueries by position, so their order must follow the order of
    // its members.
    return {
        [] { return web_utils::get_packs_info(); },
        [](const common::RecordValue& version) {
            // Integers and texts go to separate overloads; any other kind, none included, throws
            // here with the name of its kind.
            if (const auto* number = version.get_if<std::int64_t>())
                return web_utils::is_last_game_version(static_cast<long long>(*number));
            if (const auto* text = version.get_if<std::string>())
                return web_utils::is_last_game_version(*text);
            throw std::runtime_error("Invalid version: " + std::string(common::kind_name(version)));
        },
    };
}

bool verify_game_integrity(const ProgressCallback& callback_progress, bool is_force,
                           DownloadListSink& downloads, std::function<bool()> stop)
{
    // The environment keeps only a reference to `downloads`, which must outlive the call. Passing
    // `env` first selects the other overload.
    const VerifyEnv env{config::PATH(), update_server_queries(), downloads, std::move(stop)};
    return verify_game_integrity(env, callback_progress, is_force);
}

} // namespace tw::main_utils
