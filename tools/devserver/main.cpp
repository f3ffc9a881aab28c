// tarnwick-devserver: everything the launcher talks to, on 127.0.0.1 — the update server and its CDN
// over HTTPS, the web site with the news list, the statistics server, the address echo service, a
// tracker and a seeder of every archive. Runs until SIGINT or SIGTERM. Exit status 0 after a clean
// stop, 1 when something could not start, 2 on a usage error.
#include "certificates.h"
#include "console.h"
#include "loopback_server.h"
#include "routes.h"
#include "swarm.h"
#include "test_faults/faults.h"

#include <CLI/CLI.hpp>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tw::devserver::print_line;

// The ports of the launcher's local build settings (config/settings.local.json).
struct Ports
{
    // The five ports handed to LoopbackServer may be 0 for a free port; the one really taken then
    // shows in base_url().
    int server = 18443;
    int cdn = 18445;
    int site = 18450;
    int statistics = 8995;
    int echo = 18451;
    // Needs a concrete number: Swarm writes it as it stands into the announce URL, so 0 would not
    // turn into the free port a LoopbackServer would find.
    int tracker = 18460;
};

// Filled in by CLI11 through references, so it has to outlive the parse. An empty path means the
// option was not given, and run() picks the default or skips the step.
struct Options
{
    fs::path tree;
    fs::path state;
    fs::path cacert_copy;
    fs::path news_file;
    fs::path ready_file;
    std::vector<std::string> cdn_lacks;
    std::vector<std::string> faults;
    // Naming a file here is enough to switch the fault table on, even while the file has no rules
    // or does not exist yet.
    fs::path fault_file;
    Ports ports;
    // In seconds. Running out of time gives a warning, not a failed start.
    int announce_wait = 30;
    bool no_seeder = false;
};

constexpr const char* DESCRIPTION = R"(Serve an update server tree, as made by tarnwick-publish, on 127.0.0.1.

Starts the update server and its CDN (HTTPS, GET/HEAD/ranges), the web site with the news list
("/launcher_news/<language>"), the statistics server ("/save_log", "/save"; reports are kept in
<state>/reports), the address echo service, opentracker and a libtorrent session seeding every
archive of the tree. The HTTPS certificate comes from a CA kept in <state>/pki; its certificate,
cacert.pem, is what a launcher of this server must trust. Ctrl-C stops everything.)";

// SIGINT and SIGTERM are taken by sigwait on the main thread; every thread started later inherits
// the blocked mask, so no stray thread is interrupted.
sigset_t block_stop_signals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // sigwait needs these signals blocked. Unblocked, their default action would end the process
    // on the spot and run() would never reach its stop calls.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

// Builds everything in dependency order, waits for a stop signal and takes it down again. A
// failure on the way is thrown, and main() turns it into exit status 1. Locals are destroyed in
// reverse, so the swarm goes first and the fault table outlives the servers.
int run(const Options& options, const sigset_t& stop_signals)
{
    // Made absolute so that the default state folder can be derived from the parent: run in /work,
    // "--tree out/tree" gives /work/out/tree and the state folder /work/out/devserver.
    const fs::path tree = fs::absolute(options.tree);
    if (!fs::is_directory(tree))
        throw std::runtime_error("no server tree at " + tree.string());
    // Swarm passes its folder below this one to opentracker both as working directory and as "-d"
    // argument; a relative path would be resolved a second time from inside that folder.
    const fs::path state =
        fs::absolute(options.state.empty() ? tree.parent_path() / "devserver" : options.state);

    // Comes before the servers, since the three HTTPS ones are constructed from these files.
    const auto certificates = tw::devserver::ensure_certificates(state / "pki");
    if (!options.cacert_copy.empty()) {
        // A bare file name such as "ca.pem" has no parent, hence no folder to create.
        if (options.cacert_copy.has_parent_path())
            fs::create_directories(options.cacert_copy.parent_path());
        // Without overwrite_existing, copy_file would throw on the second run, when the copy is
        // already there.
        fs::copy_file(certificates.ca_file, options.cacert_copy, fs::copy_options::overwrite_existing);
    }

    // A bad "--fault" rule throws here, before any port is taken. Bad lines in the fault file are
    // only reported and skipped.
    tw::devserver::FaultTable faults(tree, state / "faults", options.faults,
                                     options.fault_file.empty() ? fs::path()
                                                                : fs::absolute(options.fault_file));
    // Null without rules and without a fault file, so the file routes can skip fault handling.
    // They get a raw pointer, which is why `faults` is declared ahead of the servers.
    auto* fault_table = faults.empty() ? nullptr : &faults;

    using tw::devserver::LoopbackServer;
    auto server =
        LoopbackServer::https("server", options.ports.server, certificates.cert_file, certificates.key_file);
    tw::devserver::add_file_routes(server->routes(), tree, {}, fault_table, "server");
    auto cdn = LoopbackServer::https("cdn", options.ports.cdn, certificates.cert_file, certificates.key_file);
    // Same tree and same fault table as the update server; the name "cdn" is what a rule's "on="
    // is compared with, and only this server gets the list of lacking prefixes.
    tw::devserver::add_file_routes(cdn->routes(), tree, options.cdn_lacks, fault_table, "cdn");
    auto site =
        LoopbackServer::https("site", options.ports.site, certificates.cert_file, certificates.key_file);
    auto statistics = LoopbackServer::http("statistics", options.ports.statistics);
    tw::devserver::add_report_routes(statistics->routes(), state / "reports");
    auto echo = LoopbackServer::http("echo", options.ports.echo);
    tw::devserver::add_echo_routes(echo->routes());

    // The built-in news items link back to this site, so its port must be known before the
    // document is made. With "--site-port 0" base_url() has the real port only after bind(). The
    // routes still go in before start().
    site->bind();
    tw::devserver::add_news_routes(site->routes(),
                                   tw::devserver::load_news_document(options.news_file, site->base_url()));
    // The servers not bound so far take their ports inside start(), so a port already in use
    // surfaces here as an exception.
    server->start();
    cdn->start();
    site->start();
    statistics->start();
    echo->start();

    // The constructor returns once the tracker accepts connections, for which it waits up to about
    // ten seconds (200 tries, 50 ms apart), and throws otherwise.
    tw::devserver::Swarm swarm(tree, state / "tracker", options.ports.tracker, !options.no_seeder);
    print_line("update server  " + server->base_url() + "  (tree " + tree.string() + ")");
    std::string lacking;
    for (const auto& prefix : options.cdn_lacks)
        lacking += " " + prefix;
    print_line("cdn            " + cdn->base_url() + (lacking.empty() ? "" : "  (lacks" + lacking + ")"));
    print_line("web site       " + site->base_url() + "  (news " + site->base_url() + "launcher_news/en)");
    print_line("statistics     " + statistics->base_url() + "save_log, " + statistics->base_url() +
               "save  (reports in " + (state / "reports").string() + ")");
    print_line("echo service   " + echo->base_url());
    print_line("tracker        " + swarm.announce_url());
    print_line("ca certificate " + certificates.ca_file.string());
    print_line((options.no_seeder ? "tracking, not seeding, " : "seeding ") +
               std::to_string(swarm.torrent_count()) + " archives");
    // Returns at once with "--no-seeder". After a timeout the start goes on, and the ready file is
    // written all the same.
    if (!swarm.wait_announced(options.announce_wait))
        print_line("warning: the seeder has not announced every archive to the tracker yet");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the "ready" line is printed.
    if (!options.ready_file.empty())
        std::ofstream(options.ready_file) << "ready\n";
    print_line("ready; Ctrl-C stops");

    int signal_number = 0;
    // A Ctrl-C pressed during start-up stays pending because the signal is blocked, and is picked
    // up here immediately.
    sigwait(&stop_signals, &signal_number);
    print_line(std::string("stopping (") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    // The swarm has no stop call: its destructor ends the seeding session and then the tracker
    // when run() returns.
    server->stop();
    cdn->stop();
    site->stop();
    statistics->stop();
    echo->stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to stay ahead of everything that may start a thread, as a thread keeps the mask it was
    // created with.
    const sigset_t stop_signals = block_stop_signals();
    Options options;
    CLI::App app{DESCRIPTION, "tarnwick-devserver"};
    app.add_option("--tree", options.tree, "Server tree to serve")->required();
    app.add_option("--state", options.state,
                   "Folder for the CA, reports and tracker files (default: devserver/ "
                   "beside the tree)");
    app.add_option("--cacert", options.cacert_copy, "Also write the CA certificate to this file");
    app.add_option("--news", options.news_file, "News document (a JSON object with \"news\") to serve");
    app.add_option("--cdn-lacks", options.cdn_lacks,
                   "Tree path prefix the CDN does not serve, e.g. binaries/patches/ (repeatable)")
        ->take_all();
    // Rules contain commas themselves. CLI11 splits values only at a delimiter set on the option,
    // and none is set, so each rule arrives whole.
    app.add_option("--fault", options.faults,
                   "Fault rule of the update server and CDN, e.g. path=binaries/,drop=65536,times=2 "
                   "(repeatable; see docs/developers.md)")
        ->take_all();
    app.add_option("--fault-file", options.fault_file,
                   "Fault rules, one a line, read again on every request");
    app.add_option("--ready-file", options.ready_file, "Written once everything serves and seeds");
    app.add_option("--server-port", options.ports.server, "Update server port")->capture_default_str();
    app.add_option("--cdn-port", options.ports.cdn, "CDN port")->capture_default_str();
    app.add_option("--site-port", options.ports.site, "Web site port")->capture_default_str();
    app.add_option("--statistics-port", options.ports.statistics, "Statistics server port (plain HTTP)")
        ->capture_default_str();
    app.add_option("--echo-port", options.ports.echo, "Address echo port (plain HTTP)")
        ->capture_default_str();
    app.add_option("--tracker-port", options.ports.tracker, "Tracker port")->capture_default_str();
    app.add_flag("--no-seeder", options.no_seeder,
                 "Track the torrents without seeding them: their bytes can then only come from web seeds");
    app.add_option("--announce-wait", options.announce_wait, "Seconds to wait for the seeder's announces")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help or the error and gives 0 for "--help"; CLI11's various nonzero
        // codes are all folded into 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    try {
        return run(options, stop_signals);
    } catch (const std::exception& error) {
        std::cerr << "tarnwick-devserver: " << error.what() << "\n";
        return 1;
    }
}
