// The torrent-fetch worker process: a start of the launcher's own executable with the worker key.
#include "core/web/fetch_channel.h"
#include "core/web/torrent_fetch.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace tw::web_utils {

int torrent_fetch_worker_main(const std::vector<std::string>& args)
{
    (void)args; // the job comes on standard input
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    FetchJob job;
    try {
        job = channel::decode_job(input);
    } catch (const std::exception& error) {
        std::cout << channel::encode_log(FetchLogLevel::Error,
                                         std::string("Failed downloader: ") + error.what())
                  << channel::encode_result(false) << std::flush;
        return 2;
    }
    const bool ok = downloader(job, [](FetchLogLevel level, const std::string& message) {
        std::cout << channel::encode_log(level, message) << std::flush;
    });
    std::cout << channel::encode_result(ok) << std::flush;
    return 0;
}

} // namespace tw::web_utils
