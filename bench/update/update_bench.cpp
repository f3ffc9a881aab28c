// The two halves of a game update timed apart with the launcher's own layers, for bench/update/run.sh:
//
//   download  --root R --system torrent|http --list-file L --names-out N
//             the download list L (one entry a line) fetched into R's archive folder by one download
//             system, as the update workflow sets it up; the apply callback only writes each name
//             handed over to N, in the order it came.
//   apply     --root R --list-file L --names-file N
//             the update worker started on R, whose archive folder already holds every archive; the
//             names of N are sent at once and the worker waited for until it has finished.
//
// Prints one line: "<mode> <seconds>" and, for a download, the part spent preparing the list (HEAD
// probes or torrent files). This executable is also its own worker host, as the launcher is.
#include "app/worker_dispatch.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/downloads/download_manager.h"
#include "core/downloads/torrent_manager.h"
#include "core/game_updater/game_updater.h"
#include "core/logging/log.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/settings_store_access.h"
#include "core/url_manager/url_manager.h"
#include "platform/executable.h"
#include "platform/program_arguments.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Beyond this long without a sign of life the worker is taken as hung, as the workflow would.
constexpr auto WORKER_SILENCE_LIMIT = std::chrono::minutes(5);

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> read_lines(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

struct Args
{
    std::string mode;
    fs::path root;
    std::string system = "torrent";
    fs::path list_file;
    fs::path names_file;
};

Args parse(const std::vector<std::string>& argv)
{
    if (argv.size() < 2)
        throw std::runtime_error("usage: tw_update_bench download|apply --root R --list-file L ...");
    Args args;
    args.mode = argv[1];
    std::map<std::string, std::string> options;
    for (std::size_t i = 2; i + 1 < argv.size(); i += 2)
        options[argv[i]] = argv[i + 1];
    const auto required = [&](const std::string& name) {
        const auto found = options.find(name);
        if (found == options.end())
            throw std::runtime_error(name + " is required");
        return found->second;
    };
    args.root = required("--root");
    args.list_file = required("--list-file");
    if (args.mode == "download") {
        args.system = required("--system");
        if (args.system != "torrent" && args.system != "http")
            throw std::runtime_error("--system is torrent or http");
        args.names_file = required("--names-out");
    } else if (args.mode == "apply") {
        args.names_file = required("--names-file");
    } else {
        throw std::runtime_error("unknown mode: " + args.mode);
    }
    return args;
}

int download(const Args& args)
{
    // The services the update workflow builds before it downloads, in its order: settings, the URL
    // map with its server chosen, the torrent session owner, the facade with the system forced as
    // `tarnwick-cli update --system` forces it.
    tw::settings_manager::SettingsManager settings;
    settings.load();
    tw::url_manager::UrlManager urls(tw::config::build_settings());
    tw::url_manager::SettingsStoreAccess store(settings);
    urls.init_server(std::nullopt, store);
    tw::torrent_manager::TorrentManager torrents;
    const bool use_http = args.system == "http";
    tw::download_manager::DownloadManager downloads(
        torrents, {.use_new_download_system = [use_http] { return use_http; }});

    const auto list = read_lines(args.list_file);
    std::mutex names_mutex;
    std::vector<std::string> names;

    const auto start = Clock::now();
    downloads.init_download_list(list);
    const auto session = downloads.init_session();
    if (!session || !*session)
        throw std::runtime_error("init_session failed");
    const double prepared = seconds_since(start);
    downloads.download_packs({}, [&](const std::string& name) {
        std::lock_guard lock(names_mutex);
        names.push_back(name);
    });
    const double elapsed = seconds_since(start);
    if (!downloads.is_finished_success().value_or(false))
        throw std::runtime_error("the download did not bring every archive");
    (void)downloads.stop();

    std::ofstream out(args.names_file);
    for (const auto& name : names)
        out << name << "\n";
    if (!out.flush())
        throw std::runtime_error("cannot write " + args.names_file.string());
    std::printf("download %.3f prepare %.3f archives %zu\n", elapsed, prepared, names.size());
    return 0;
}

int apply(const Args& args)
{
    const auto list = read_lines(args.list_file);
    const auto names = read_lines(args.names_file);
    tw::game_updater::GameUpdater updater(tw::platform::executable_path(), tw::config::PATH().ROOT_DIR);
    updater.init_updatelist(list);

    const auto start = Clock::now();
    updater.start();
    for (const auto& name : names)
        updater.send_path(name);
    while (updater.is_running()) {
        updater.wait_for_change(std::chrono::seconds(1));
        if (Clock::now() - updater.last_activity() > WORKER_SILENCE_LIMIT) {
            updater.force_stop();
            throw std::runtime_error("the update worker went silent");
        }
    }
    const double elapsed = seconds_since(start);
    if (!updater.complete_flag())
        throw std::runtime_error(fmt::format("the update worker ended without completing (access error: {})",
                                             updater.access_error_flag() ? "yes" : "no"));
    std::printf("apply %.3f archives %zu\n", elapsed, names.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> argv_list = tw::platform::program_arguments(argc, argv);
    if (const auto worker_status = tw::app::run_worker_if_requested(argv_list))
        return *worker_status;
    try {
        const Args args = parse(argv_list);
        fs::create_directories(args.root);
        tw::config::set_root_dir(fs::absolute(args.root));
        tw::logging::setup({tw::config::PATH().LOG_PATH, tw::config::DEBUG_MODE});
        const int status = args.mode == "download" ? download(args) : apply(args);
        tw::logging::shutdown();
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tw_update_bench: %s\n", error.what());
        return 1;
    }
}
