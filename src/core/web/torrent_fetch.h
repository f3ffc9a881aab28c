// The concurrent fetch of torrent files that runs in the torrent-fetch worker process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw::web_utils {

// The worker's name after the worker key on the launcher's command line.
inline constexpr const char* TORRENT_FETCH_WORKER = "torrent_fetch";

// Seconds of silence that end one torrent-file GET.
inline constexpr int TORRENT_FETCH_TIMEOUT = 10;

enum class FetchLogLevel
{
    Info,
    Error
};
using FetchLog = std::function<void(FetchLogLevel, const std::string&)>;

struct FetchJob
{
    std::string torrents_url;
    std::vector<std::string> files; // entries ending in ".torrent"
    std::filesystem::path torrents_dir;
    int num_attempt = 3;
    int sleep_time = 1; // seconds
    bool verify_ssl = true;
};

// The torrent file's name on disk: the last path component of its entry. Throws for a name that
// would not stay inside the folder.
std::string torrent_file_name(const std::string& entry);

// Every GET of an attempt at once; true when one attempt fetched and wrote every file.
bool downloader(const FetchJob& job, const FetchLog& log);

// The worker process: reads the job from standard input, fetches, and reports its log records and
// the outcome as lines on standard output. Returns the exit status.
int torrent_fetch_worker_main(const std::vector<std::string>& args);

} // namespace tw::web_utils
