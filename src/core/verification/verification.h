// Game integrity verification: is the installed content current, and if not, what must be downloaded.
#pragma once

#include "core/config/config.h"
#include "core/records/record_value.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tw::main_utils {

// The percentage of the hash verification done.
using ProgressCallback = std::function<void(double)>;

// What the verification asks the update server.
struct ServerQueries
{
    // The server's pack list, names checked; throws on network or format errors.
    std::function<nlohmann::json()> get_packs_info;
    // Whether the version (an integer or a text of digits) is the server's game version; throws when
    // either is not an integer.
    std::function<bool(const common::RecordValue& version)> is_last_game_version;
};

// The update server, through web_utils.
ServerQueries update_server_queries();

// Where the outcome goes: the download facade takes the download list and shows the installed version.
class DownloadListSink
{
public:
    virtual ~DownloadListSink() = default;
    virtual void init_download_list(const std::vector<std::string>& file_list) = 0;
    // Ignores an empty version.
    virtual void set_game_version(const common::RecordValue& version, double timestamp) = 0;
};

struct VerifyEnv
{
    config::Paths paths; // the game's root folder and everything below it
    ServerQueries server;
    DownloadListSink& downloads;
    // Asked between blocks and entries of the long steps; true ends the verification with tw::StopRequested.
    std::function<bool()> stop = {};
};

// True when the content is current. False when a download list has been handed to the downloads.
// Throws tw::OsError on a file-system failure and std::runtime_error on any other.
bool verify_game_integrity(const VerifyEnv& env, const ProgressCallback& callback_progress, bool is_force);

// Without the server: whether a pack the last successful verification recorded is missing from the
// packs folder. True as well when there is no record (nothing is known to be installed).
bool recorded_packs_missing(const config::Paths& paths);

// The same for this launcher's own folder and update server.
bool verify_game_integrity(const ProgressCallback& callback_progress, bool is_force,
                           DownloadListSink& downloads, std::function<bool()> stop = {});

} // namespace tw::main_utils
