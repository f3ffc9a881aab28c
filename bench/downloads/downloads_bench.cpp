// Times the two download systems against the reference tools on one machine, in one run: the HTTP
// system against curl and aria2c over a local HTTPS server, the torrent transfer against aria2c over a
// local tracker and seeder. Prints each time and the ratios.
#include "core/config/build_settings.h"
#include "core/downloads/http_download_system.h"
#include "core/downloads/torrent_manager.h"
#include "downloads/download_test_support.h"
#include "downloads/https_fixture.h"
#include "downloads/torrent_fixture.h"
#include "e2e/nginx_process.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Deletes the folder with everything in it and makes it anew, parents included; a folder that does
// not exist yet is no error. Callers pass only folders below --work.
void fresh(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Times a whole child process, from its start until it has ended. A non-zero exit status throws,
// so a failed run never enters the timings as a fast one; main catches the exception and the bench
// ends there.
double run_tool(const std::vector<std::string>& argv)
{
    const auto start = Clock::now();
    const auto result = tw::test::run_process(argv);
    const double elapsed = seconds_since(start);
    if (result.exit_status != 0)
        throw std::runtime_error(
            fmt::format("{} failed ({}): {}", argv[0], result.exit_status, result.err + result.out));
    return elapsed;
}

// Compares presence and size, not content. Callers run it after their clock has stopped, so its
// cost stays out of the times.
void check_files(const fs::path& got, const fs::path& expected_dir, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        if (!fs::exists(got / name) || fs::file_size(got / name) != fs::file_size(expected_dir / name))
            throw std::runtime_error("incomplete download: " + (got / name).string());
    }
}

// A contender's times over the runs: the median compared, the fastest and slowest as its spread.
struct Timing
{
    double median = 0;
    double fastest = 0;
    double slowest = 0;
    std::string spread() const { return fmt::format("{:.2f}-{:.2f} s", fastest, slowest); }
};

// Takes its own copy because it sorts. The list must not be empty, since front() and back() need
// an element; parse keeps the number of runs at 1 or more.
Timing summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    // An odd count has a middle element: 5, 1, 3 sorts to 1, 3, 5 and gives 3. An even count takes
    // the mean of the two around the middle: 1, 2, 3, 10 has middle 2 and gives (2 + 3) / 2 = 2.5.
    const double median = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    return {median, times.front(), times.back()};
}

// Runs every contender `runs` times, taking turns so that a slow spell of the machine falls on all of
// them alike, and gives each one's timing.
std::vector<Timing> alternate(int runs, const std::vector<std::function<double()>>& contenders)
{
    std::vector<std::vector<double>> times(contenders.size());
    // The runs are the outer loop: with two runs and three contenders the order is 0, 1, 2, 0, 1,
    // 2.
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i < contenders.size(); ++i)
            times[i].push_back(contenders[i]());
    std::vector<Timing> timings;
    // The result keeps the order of the contenders, and callers pick their timings by that
    // position.
    for (auto& each : times)
        timings.push_back(summarise(std::move(each)));
    return timings;
}

struct Args
{
    fs::path work;
    int files = 4;
    std::int64_t file_mib = 256;
    int connections = 4;
    int runs = 5;
    bool http = true;
    bool torrent = true;
};

// Later options override earlier ones, and a --runs below 1 counts as 1. Each -only option
// switches the other half off, so giving both runs neither.
Args parse(int argc, char** argv)
{
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i past the value, so the loop does not read it as an option. An option at the very
        // end gets an empty string: the numeric ones then throw from std::stoi or std::stoll, and
        // an empty --work is caught by the check after the loop.
        auto value = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
        if (arg == "--work")
            args.work = value();
        else if (arg == "--files")
            args.files = std::stoi(value());
        else if (arg == "--file-mib")
            args.file_mib = std::stoll(value());
        else if (arg == "--connections")
            args.connections = std::stoi(value());
        else if (arg == "--runs")
            args.runs = std::max(1, std::stoi(value()));
        else if (arg == "--http-only")
            args.torrent = false;
        else if (arg == "--torrent-only")
            args.http = false;
        else
            throw std::runtime_error("unknown argument: " + arg);
    }
    if (args.work.empty())
        throw std::runtime_error("--work <folder> is required");
    return args;
}

// The HTTP contenders against one server that serves every archive under binaries/packs/.
void bench_http_against(const std::string& server_name, const std::string& base_url,
                        const tw::test::TestCertificates& certificates, const Args& args,
                        const fs::path& data, const std::vector<std::string>& names)
{
    std::vector<std::string> uris;
    std::vector<tw::web_utils::UrlAndSize> triples;
    for (const auto& name : names) {
        uris.push_back("binaries/packs/" + name);
        // Relative path, full URL and size as decimal text. The URL is plain concatenation, so
        // base_url must end in a slash. The size comes from the local original, not from the
        // server.
        triples.push_back({uris.back(), base_url + uris.back(), std::to_string(fs::file_size(data / name))});
    }
    const fs::path out = args.work / "out";
    const std::string ca = certificates.ca_file.string();

    // Each run builds a new system, so nothing carries over from the run before. Emptying the
    // folder and setting the options happen before the clock starts; only download_packs is timed.
    const auto run_ours = [&] {
        fresh(out);
        tw::download_manager::HttpDownloadSystem system;
        system.set_options({.zip_dir = out,
                            .cdn_url = base_url,
                            .server_url = base_url,
                            .connections = args.connections,
                            .ca_file = ca});
        system.set_urls_and_sizes(triples);
        const auto start = Clock::now();
        system.download_packs({}, {});
        const double elapsed = seconds_since(start);
        // The return of download_packs is not taken as success by itself: the system must report
        // it too, and then the sizes on disk must match.
        if (!system.is_finished_success())
            throw std::runtime_error("the HTTP system did not fetch every archive");
        check_files(out, data, names);
        return elapsed;
    };

    // One curl process fetches all archives one after another, each -o belonging to the URL that
    // follows it. With -f an HTTP error becomes a non-zero exit status, which run_tool turns into
    // an exception, instead of a saved error page. The command is the same for every run, so it is
    // built once.
    std::vector<std::string> curl{"/usr/bin/curl", "-s", "-f", "--cacert", ca};
    for (const auto& uri : uris) {
        curl.push_back("-o");
        curl.push_back((out / fs::path(uri).filename()).string());
        curl.push_back(base_url + uri);
    }
    const auto run_curl = [&] {
        fresh(out);
        const double elapsed = run_tool(curl);
        check_files(out, data, names);
        return elapsed;
    };

    // aria2c treats each line of an input file as a download of its own; several URLs on its
    // command line would count as mirrors of one file.
    const fs::path input = args.work / "aria2c-input.txt";
    {
        std::string lines;
        for (const auto& uri : uris)
            lines += base_url + uri + "\n";
        tw::test::write_file(input, lines);
    }
    // Used for both -x (connections per server) and -s (pieces per file), so aria2c gets the same
    // number per archive as our system. Its -x stops at 16, so a larger --connections makes its
    // run fail.
    const std::string split = std::to_string(args.connections);
    const auto run_aria = [&] {
        fresh(out);
        const double elapsed =
            run_tool({"/usr/bin/aria2c", "-q", "--ca-certificate=" + ca, "-d", out.string(), "-i",
                      input.string(), "-j", "3", "-x", split, "-s", split, "--min-split-size=1M",
                      "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false"});
        check_files(out, data, names);
        return elapsed;
    };

    const auto timings = alternate(args.runs, {run_ours, run_curl, run_aria});
    const double ours = timings[0].median;
    const double curl_time = timings[1].median;
    const double aria_time = timings[2].median;
    // The faster reference tool by median. With ours 6 s, curl 8 s and aria2c 5 s the ratios are
    // 0.75, 1.20 and, against the best, 1.20.
    const double best = std::min(curl_time, aria_time);
    // The defaults give 4 * 256 / 1024 = 1.00 GiB. file_mib is 64 bits wide, so the product is as
    // well.
    const double gib = static_cast<double>(args.files * args.file_mib) / 1024.0;
    std::cout
        << fmt::format(
               "HTTP from {}  {:.2f} GiB in {} archives, {} connections per archive; median of {} runs\n",
               server_name, gib, args.files, args.connections, args.runs)
        << fmt::format("  ours    {:7.2f} s  ({})\n  curl    {:7.2f} s  ({})\n"
                       "  aria2c  {:7.2f} s  ({}) (-x{} -s{} -j3)\n",
                       ours, timings[0].spread(), curl_time, timings[1].spread(), aria_time,
                       timings[2].spread(), split, split)
        << fmt::format("  ratio ours/curl {:.2f}, ours/aria2c {:.2f}, ours/best {:.2f} (goal <= 1.00)\n",
                       ours / curl_time, ours / aria_time, ours / best);
    fs::remove_all(out);
}

void bench_http(const Args& args, const fs::path& data, const std::vector<std::string>& names)
{
    const auto certificates = tw::test::make_test_certificates(args.work);
    {
        // The block ends this server's life before the nginx part begins, so the two never run
        // side by side.
        tw::test::FileServer server(certificates);
        for (const auto& name : names)
            server.put("binaries/packs/" + name, tw::test::read_file(data / name));
        bench_http_against("our test server (cpp-httplib)", server.base_url(), certificates, args, data,
                           names);
    }
    // The server operators deploy, with their configuration: a test server that limits us would hide it.
    const fs::path tree = args.work / "tree";
    // Emptied first because create_hard_link fails on a name left by an earlier launch. The links
    // avoid a second copy of the data and need one file system, which holds while data and tree
    // both lie in the work folder.
    fresh(tree / "binaries" / "packs");
    for (const auto& name : names)
        fs::create_hard_link(data / name, tree / "binaries" / "packs" / name);
    // The same port goes into the rendered configuration, the list given to NginxProcess and the
    // base URL; the three must agree. Only the cdn server is measured.
    const int port = tw::test::free_loopback_port();
    const fs::path config = fs::path(TW_SOURCE_DIR) / "config" / "nginx";
    const tw::test::NginxProcess nginx(
        tw::test::render_servers(
            tw::test::read_file(config / "tarnwick-servers.conf"),
            {{"updates.example.com", tw::test::free_loopback_port()}, {"cdn.example.com", port}},
            certificates.cert_file, certificates.key_file, tree, config / "tarnwick-tree.conf"),
        {port});
    bench_http_against("nginx", fmt::format("https://127.0.0.1:{}/", port), certificates, args, data, names);
}

void bench_torrent(const Args& args, const fs::path& data, const std::vector<std::string>& names)
{
    const fs::path made = args.work / "torrents";
    const fs::path out = args.work / "out";
    fresh(made);
    // Chosen before the torrents are made, because the announce URL with this port goes into each
    // of them and the tracker has to listen there.
    const int port = tw::test::free_loopback_port();
    const std::string announce = fmt::format("http://127.0.0.1:{}/announce", port);
    std::vector<tw::test::MadeTorrent> torrents;
    std::vector<std::string> hashes;
    std::vector<std::string> entries;
    for (const auto& name : names) {
        torrents.push_back(tw::test::make_torrent(data / name, announce, made));
        hashes.push_back(torrents.back().info_hash);
        entries.push_back("packs/" + name + ".torrent");
    }
    // The tracker comes before the seeder, which has to announce to it. Waiting for that
    // announcement keeps the first run from timing the search for a peer.
    tw::test::Tracker tracker(args.work / "tracker", port, hashes);
    tw::test::Seeder seeder(torrents, data);
    if (!seeder.wait_announced())
        throw std::runtime_error("the seeder did not announce");

    // One session per process: the manager lives through every run, each run a fresh download.
    tw::torrent_manager::TorrentManager manager(
        {made, out, tw::config::build_settings().torrent_settings_json});
    // The list and the session are set up again for each run, outside the clock; only
    // download_packs is timed.
    const auto run_ours = [&] {
        fresh(out);
        manager.init_torrent_list(entries);
        manager.init_session();
        const auto start = Clock::now();
        manager.download_packs({}, {});
        const double elapsed = seconds_since(start);
        check_files(out, data, names);
        return elapsed;
    };

    // With DHT, local discovery and peer exchange off, aria2c learns its peers from the tracker.
    // --seed-time=0 makes it exit once the files are complete; otherwise it would go on seeding
    // and the time would not end with the download. The command is built anew each run because it
    // asks for a free listening port each time.
    const auto run_aria = [&] {
        fresh(out);
        std::vector<std::string> aria{"/usr/bin/aria2c",
                                      "-q",
                                      "-d",
                                      out.string(),
                                      "--enable-dht=false",
                                      "--enable-dht6=false",
                                      "--bt-enable-lpd=false",
                                      "--enable-peer-exchange=false",
                                      "--seed-time=0",
                                      "--file-allocation=none",
                                      "-j",
                                      std::to_string(args.files),
                                      "--listen-port=" + std::to_string(tw::test::free_loopback_port())};
        for (const auto& torrent : torrents)
            aria.push_back(torrent.torrent_file.string());
        const double elapsed = run_tool(aria);
        check_files(out, data, names);
        return elapsed;
    };

    const auto timings = alternate(args.runs, {run_ours, run_aria});
    const double ours = timings[0].median;
    const double aria_time = timings[1].median;

    const double gib = static_cast<double>(args.files * args.file_mib) / 1024.0;
    std::cout << fmt::format("BitTorrent  {:.2f} GiB in {} torrents, one local seeder; median of {} runs\n",
                             gib, args.files, args.runs)
              << fmt::format("  ours    {:7.2f} s  ({})\n  aria2c  {:7.2f} s  ({})\n", ours,
                             timings[0].spread(), aria_time, timings[1].spread())
              << fmt::format("  ratio ours/aria2c {:.2f} (goal <= 0.90)\n", ours / aria_time);
    fs::remove_all(out);
}

} // namespace

// Any standard exception ends the bench with status 1. The ratios are only printed: a missed goal
// still exits with 0.
int main(int argc, char** argv)
{
    try {
        const Args args = parse(argc, argv);
        fs::create_directories(args.work);
        const fs::path data = args.work / "data";
        fs::create_directories(data);
        std::vector<std::string> names;
        for (int i = 0; i < args.files; ++i) {
            names.push_back(fmt::format("archive{}.zip", i));
            const auto path = data / names.back();
            const auto size = static_cast<std::uintmax_t>(args.file_mib) * 1048576;
            // Archives of the right size are kept from an earlier launch; a changed --file-mib
            // writes them again. 256 MiB means 268435456 bytes. The seed i + 1 differs per
            // archive.
            if (!fs::exists(path) || fs::file_size(path) != size)
                tw::test::write_file(path, tw::test::random_bytes(size, static_cast<unsigned>(i + 1)));
        }
        if (args.http)
            bench_http(args, data, names);
        if (args.torrent)
            bench_torrent(args, data, names);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "downloads_bench: " << error.what() << "\n";
        return 1;
    }
}
