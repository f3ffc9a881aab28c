// tarnwick-cli update: brings a game root folder up to date with the launcher's own workflow,
// headless. Exit status 0 ready to play, 1 critical error, 2 file access error, 3 stopped (refused
// key, a "no" answer, no server), 4 the launcher itself was updated.
#include "cli_command.h"
#include "update_front.h"

#include "base/errors.h"
#include "base/utf8_path.h"
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/main_utils.h"
#include "core/workflow/launcher_services.h"
#include "platform/termination_signal.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tw::cli {
namespace {

// How long a close waits for the workflow thread, as the window's close does.
constexpr std::chrono::milliseconds CLOSE_WAIT{3000};

struct UpdateOptions
{
    std::string root; // UTF-8
    UpdateAnswers answers;
    std::string system; // "torrent", "http" or empty: the stored setting
    // KB/s for this run; no value: the stored limits
    std::optional<int> download_limit;
    std::optional<int> upload_limit;
};

int run_update(const UpdateOptions& options)
{
    // First of all: a close asked for while the run still starts is kept and served once the loop runs,
    // instead of ending the process where it stands.
    const int termination_fd = platform::termination_request_fd();
    const std::filesystem::path root = path_from_utf8(options.root);
    std::filesystem::create_directories(root);
    config::set_root_dir(root);
    const auto& path = config::PATH();
    logging::setup({path.LOG_PATH, config::DEBUG_MODE});
    try {
        (void)config::build_settings();
    } catch (const config::BuildSettingsError& error) {
        // A settings file this build refuses (a degenerate launcher key, ...): nothing runs on it.
        logging::get_logger("tools.cli.update")->critical("{}", error.what());
        std::fprintf(stderr, "tarnwick-cli: %s\n", error.what());
        logging::shutdown();
        return 1;
    }
    // A bundle named by the environment wins over the packaged one (support staff, tests).
    if (const char* bundle = std::getenv(std::string(main_utils::CA_BUNDLE_ENV).c_str()); !bundle || !*bundle)
        main_utils::set_cacert(main_utils::cacert_path());

    threads::LauncherServicesOptions services_options;
    if (!options.system.empty())
        services_options.use_new_download_system = options.system == "http";
    services_options.download_limit_kbps = options.download_limit;
    services_options.upload_limit_kbps = options.upload_limit;
    services_options.start_new_launcher = false;
    std::unique_ptr<threads::LauncherServices> services;
    try {
        services = std::make_unique<threads::LauncherServices>(services_options);
    } catch (const OsError& error) {
        // Another launcher or tarnwick-cli updates this root: as a file access error, naming the lock.
        logging::get_logger("tools.cli.update")->error("{}", error.what());
        std::printf("denied: %s\n", error.filename().c_str());
        std::fflush(stdout);
        logging::shutdown();
        return 2;
    }

    int argc = 1;
    char name[] = "tarnwick-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    auto& thread = services->main_thread();
    UpdateFront front(thread, services->settings(), services->urls(), options.answers);
    QObject::connect(&thread, &threads::MainThread::change_signal, &front, &UpdateFront::on_change,
                     Qt::QueuedConnection);
    QObject::connect(&thread, &threads::MainThread::show_signal, &front, &UpdateFront::on_show,
                     Qt::QueuedConnection);
    // Queued behind the last notifications, so they are handled before the loop ends.
    QObject::connect(&thread, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // SIGTERM or SIGINT close the run as the window's close does: the workflow stops, then the
    // downloads, then the update worker after the record it is writing.
    std::unique_ptr<QSocketNotifier> close_request;
    if (termination_fd >= 0) {
        close_request = std::make_unique<QSocketNotifier>(termination_fd, QSocketNotifier::Read);
        QObject::connect(close_request.get(), &QSocketNotifier::activated, &app, [&] {
            platform::clear_termination_requests();
            close_request->setEnabled(false);
            front.close();
            (void)services->stop_main_thread(CLOSE_WAIT);
            services->stop_threads_and_processes();
            app.quit();
        });
    }
    thread.start();
    app.exec();
    thread.wait();
    services->stop_threads_and_processes();
    const int status = front.exit_status();
    services.reset();
    logging::shutdown();
    return status;
}

} // namespace

void add_update_command(CLI::App& app)
{
    auto options = std::make_shared<UpdateOptions>();
    auto* command = app.add_subcommand(
        "update", "Bring a game root folder up to date as the launcher does, without a window; never runs "
                  "the game. Exit status: 0 ready to play, 1 critical error, 2 file access error, 3 "
                  "stopped, 4 the launcher was updated");
    command->add_option("--root", options->root, "The game's root folder (packs, game, temp, settings)")
        ->required();
    command->add_flag("--no-update", options->answers.no_update, "Answer no to the update questions");
    command->add_flag("--offline", options->answers.offline, "Go on without the update server");
    command->add_flag("--accept-unverified", options->answers.accept_unverified,
                      "Go on without the update server when its certificate fails verification");
    command->add_option("--system", options->system, "Download system for this run (default: the stored one)")
        ->check(CLI::IsMember({"torrent", "http"}));
    command
        ->add_option("--download-limit", options->download_limit,
                     "Download limit in KB/s for this run, 0 for none (default: the stored one)")
        ->type_name("KBPS")
        ->check(CLI::Range(0, 1000000));
    command
        ->add_option("--upload-limit", options->upload_limit,
                     "Upload limit in KB/s for this run, 0 for none (default: the stored one)")
        ->type_name("KBPS")
        ->check(CLI::Range(0, 1000000));
    command->add_flag("--force-verify", options->answers.force_verify,
                      "Verify every pack by checksum once the game is ready");
    command->callback([options] { throw CliExit(run_update(*options)); });
}

} // namespace tw::cli
