// tarnwick-publish: builds or extends an update server tree with one game version. Exit status 0 on
// success, 1 when publishing failed (one line on standard error says why; the old tree is untouched),
// 2 on a usage error.
#include "publish.h"
#include "publish_error.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

// Shown by --help. It describes the tree that publish() builds, so a change to that layout has to
// be carried over here.
constexpr const char* DESCRIPTION = R"(Publish one game version into an update server tree.

The content folder holds the pack files <pack>.tw (pack names: letters, digits, underscores) and the
folder gamedir/, whose files become packs/gamedir.tw (the game client under gamedir/game/).

The tree gets server_access_file.txt, game_version_file.txt, packs_info.json,
binaries/packs/<pack>.zip, binaries/patches/<label>/<pack>_<label>.patch.zip, the matching
torrents/....torrent files and, with --launcher, launcher/update.exe with its version and checksum
files. A changed pack gets a patch from the previous release (label <from>to<to>, ten digits each);
its chain keeps the last --history patches. history/ keeps the pack files the patches start from:
the launcher never reads it, and the server need not expose it.

The new tree is built beside the old one (<tree>.publish-new) and replaces it only after every
changed pack's archive and patch chain has been checked.)";

} // namespace

// Binds the options to variables, parses, moves the optional paths into `options` and makes one
// call to publish(). CLI11 writes through references to the bound variables during the parse, so
// they must all outlive it.
int main(int argc, char** argv)
{
    tw::publish::PublishOptions options;
    // Bound to a plain string first; an empty string means the option was not given, and
    // `options.launcher` is then left as it was.
    std::string launcher;
    CLI::App app{DESCRIPTION, "tarnwick-publish"};
    app.add_option("--content", options.content, "Content folder of this game version")->required();
    app.add_option("--version", options.version, "Game version number, greater than the tree's")->required();
    app.add_option("--tree", options.tree, "Server tree, created when missing")->required();
    // The default shown in the help is the value `options.history` already has, so it is set in
    // one place. The check refuses 0, so a chain may always keep at least one patch.
    app.add_option("--history", options.history, "Patches kept in each pack's chain")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--announce", options.announce_urls, "Tracker announce URL of the torrents (repeatable)")
        ->take_all();
    app.add_option("--web-seed", options.web_seeds,
                   "Base URL of a server holding this tree; each torrent gets <URL>binaries/<entry>.zip "
                   "as a web seed (repeatable)")
        ->take_all();
    auto* launcher_option = app.add_option("--launcher", launcher, "Launcher build published as update.exe");
    app.add_option("--launcher-version", options.launcher_version, "Version text of the launcher build")
        ->needs(launcher_option);
    // Together with the needs() above this ties the two options both ways: either one alone is a
    // usage error. The lookup by name works only because --launcher-version has been added by now.
    launcher_option->needs(app.get_option("--launcher-version"));
    std::string signing_key;
    // The file is looked for during the parse, so a mistyped path ends with status 2 before
    // publishing starts.
    app.add_option(
           "--signing-key", signing_key,
           "Ed25519 private key (PEM, openssl genpkey -algorithm ed25519) that signs the launcher build's "
           "manifest: launcher/update.exe.manifest (product, version, size, SHA-256) with its .sig")
        ->check(CLI::ExistingFile);
    auto* rollback_option =
        app.add_flag("--launcher-rollback", options.launcher_rollback,
                     "Mark the launcher build in its signed manifest as a rollback: launchers newer than it, "
                     "up to --replaces-at-most, take it (to withdraw a bad release); needs --signing-key");
    auto* bound_option = app.add_option(
        "--replaces-at-most", options.launcher_replaces_at_most,
        "With --launcher-rollback (required there): the newest launcher version the rollback may replace, "
        "such as the withdrawn release's; launchers released later refuse the rollback");
    // Again tied both ways: a rollback must name the newest version it may replace, and that bound
    // means nothing without a rollback.
    rollback_option->needs(bound_option);
    bound_option->needs(rollback_option);
    std::string tracker_whitelist;
    app.add_option("--tracker-whitelist", tracker_whitelist,
                   "Also write the info hash of every torrent to this file, one a line: the whitelist of a "
                   "tracker such as opentracker (-w)");
    // Any value other than 1 or 2 fails the parse.
    app.add_option("--access-status", options.access_status, "1 maintenance, 2 open")
        ->capture_default_str()
        ->check(CLI::IsMember({1, 2}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help as a ParseError too, with exit code 0. exit() prints the help or
        // the message; 0 is passed on, and every other code becomes 2, which keeps 1 for a failed
        // publication.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    // From here on, options that were left out stay unset instead of becoming empty paths.
    if (!launcher.empty())
        options.launcher = launcher;
    if (!signing_key.empty())
        options.signing_key = signing_key;
    if (!tracker_whitelist.empty())
        options.tracker_whitelist = tracker_whitelist;

    try {
        // The handler takes std::exception, so file system and library errors also end as one line
        // and status 1, not only PublishError.
        tw::publish::publish(options);
    } catch (const std::exception& error) {
        std::cerr << "tarnwick-publish: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
