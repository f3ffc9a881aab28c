// A file downloader over HTTPS with mirrors tried in order, several ranged connections per file when
// the server accepts ranges, pause, resume and stop at any moment. Runs on a thread of its own.
#pragma once

#include "core/downloads/rate_limits.h"
#include "core/logging/log.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::download_manager {

// Retry policy: a connection that fails is opened again from where it stopped, at most
// MAX_CONNECTION_ATTEMPTS times in a row without receiving anything, RETRY_PAUSE apart. An answer
// of 4xx, a server that ignores ranges it announced, or a connection that runs out of attempts gives
// up the mirror; the next mirror then starts the file afresh. Certificates are always verified.
// A connection that trickles below STALL_FLOOR bytes per second for STALL_SECONDS is a stalled
// attempt: it is opened again from where it stopped, and after MAX_CONNECTION_ATTEMPTS stalls (with or
// without progress in between) the mirror is given up.
inline constexpr int MAX_CONNECTION_ATTEMPTS = 3;
inline constexpr std::chrono::seconds RETRY_PAUSE{1};
inline constexpr long STALL_FLOOR = 10 * 1024;
inline constexpr long STALL_SECONDS = 60;

struct SegmentedDownloaderOptions
{
    int timeout = 10;    // seconds to connect, and of silence that ends a connection
    int connections = 4; // connections per file when the server accepts ranges
    // A connection slower than `stall_floor` bytes per second for `stall_seconds` has stalled.
    long stall_floor = STALL_FLOOR;
    long stall_seconds = STALL_SECONDS;
    std::string ca_file; // empty: the bundle named by SSL_CERT_FILE, then the system's store
    logging::Logger logger;
    // Shared with every other download of the run; none: no limit.
    std::shared_ptr<TransferBudget> budget;
};

class SegmentedDownloader
{
public:
    // The file lands in `destination` under the last path component of the first mirror's URL; until
    // it is complete it is written as that name followed by ".part".
    SegmentedDownloader(std::vector<std::string> mirrors, std::filesystem::path destination,
                        SegmentedDownloaderOptions options);
    // Stops a running download and waits for its thread.
    ~SegmentedDownloader();
    SegmentedDownloader(const SegmentedDownloader&) = delete;
    SegmentedDownloader& operator=(const SegmentedDownloader&) = delete;

    // Starts the download in the background; returns at once.
    void start();
    // Blocks until the size of the file is known (0 when the server names none) or the download ended.
    void wait_until_started();
    // Blocks until the download ended or `timeout` passed; returns whether it ended.
    bool wait_finished(std::chrono::milliseconds timeout);

    std::int64_t filesize() const; // 0 until known, or when the server names none
    std::int64_t downloaded_bytes() const;
    bool is_finished() const;
    bool is_successful() const;
    std::vector<std::string> errors() const;
    // Why this machine refused the part file (disk full, access refused), when it did: the download
    // then fails without trying further mirrors.
    struct OsFailure
    {
        int error_number;
        std::string file;
    };
    std::optional<OsFailure> os_failure() const;
    std::filesystem::path file_path() const;

    void pause();
    void resume();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tw::download_manager
