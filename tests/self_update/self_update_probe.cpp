// A launcher stand-in for the self-update tests: installed in a scratch game folder, where its own
// location makes that folder ROOT_DIR, it runs one self-update step against a given server and
// prints what happened.
//   probe download <server_url> <ca_bundle> [unverified]   the download, progress on standard output
//   probe self-update <server_url> <ca_bundle>            the download, then the swap and restart
//   probe swap | swap-no-start                           the swap alone
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/startup/main_utils.h"
#include "core/startup/update_launcher_utils.h"
#include "core/url_manager/url_manager.h"
#include "core/web/launcher_download.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

class NoStore final : public tw::url_manager::ServerSettings
{
public:
    std::optional<std::string> default_server_url() const override { return std::nullopt; }
    void set_default_server_url(const std::string&) override {}
    std::string locale() const override { return "en"; }
};

const char* text(bool value)
{
    return value ? "True" : "False";
}

bool download()
{
    const bool done = tw::web_utils::is_download_launcher([](int percent, int downloaded_mb, int total_mb) {
        std::printf("progress %d %d %d\n", percent, downloaded_mb, total_mb);
    });
    std::printf("download: %s\n", text(done));
    return done;
}

int run(const std::vector<std::string>& args)
{
    const std::string command = args.at(1);
    if (command == "swap" || command == "swap-no-start") {
        std::printf("updated: %s\n", text(tw::update_launcher_utils::is_updated_launcher(command == "swap")));
        return 0;
    }
    tw::main_utils::set_cacert(args.at(3));
    tw::url_manager::UrlManager urls(tw::config::build_settings());
    NoStore store;
    urls.init_server(args.at(2), store);
    if (args.size() > 4 && args[4] == "unverified")
        urls.verify_ssl = false; // as after the user accepted the certificate question
    try {
        if (download() && command == "self-update")
            std::printf("updated: %s\n", text(tw::update_launcher_utils::is_updated_launcher()));
    } catch (const std::exception& error) {
        std::printf("exception: %s\n", error.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    tw::logging::setup({tw::config::PATH().LOG_PATH});
    const int status = run(std::vector<std::string>(argv, argv + argc));
    std::fflush(stdout);
    tw::logging::shutdown();
    return status;
}
