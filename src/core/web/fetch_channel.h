// The lines exchanged with the torrent-fetch worker: the job goes in on its standard input, log
// records and the outcome come back on its standard output.
#pragma once

#include "core/web/torrent_fetch.h"

#include <optional>
#include <string>

namespace tw::web_utils::channel {

std::string encode_job(const FetchJob& job);
// Throws std::invalid_argument for a malformed job.
FetchJob decode_job(const std::string& text);

std::string encode_log(FetchLogLevel level, const std::string& message);
std::string encode_result(bool ok);

struct Line
{
    enum Kind
    {
        Log,
        Result,
        Unknown
    } kind = Unknown;
    FetchLogLevel level = FetchLogLevel::Info;
    std::string message;
    bool ok = false;
};
Line decode_line(const std::string& line);

} // namespace tw::web_utils::channel
