// The segmented downloader on libcurl: a HEAD probe per mirror, then ranged connections driven by one
// multi handle on the downloader's own thread, written into a ".part" file renamed on success.
// Longer than our other files: the Impl is one thread's transfer loop, whose probes, segments and part
// file share its state; split apart, each piece would reach into the others' members.
#include "core/downloads/segmented_downloader.h"

#include "core/http/curl_support.h"
#include "platform/system_errors.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::download_manager {

namespace {

using Clock = std::chrono::steady_clock;

// Below this a file is fetched on one connection: more would cost more in handshakes than it gains.
constexpr std::int64_t MIN_SEGMENT_BYTES = 4 * 1048576;
constexpr long RECEIVE_BUFFER = 512 * 1024;
constexpr long LIMITED_RECEIVE_BUFFER = 16 * 1024;
constexpr int POLL_MS = 100;

void ensure_curl()
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

// The last path component of a URL, without query or fragment; empty when it could name anything but
// a plain file inside the destination folder.
std::string file_name_of(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        return {};
    return name;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool starts_with_nocase(const std::string& text, const char* prefix)
{
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

struct Probe
{
    bool ok = false;
    bool give_up = false; // the mirror does not have the file: no retry
    std::int64_t size = 0;
    bool ranges = false;
    std::string url; // after redirects
    std::string error;
};

// One transfer of a part of the file (or of the whole file when ranges are not used).
struct Segment
{
    std::int64_t start = 0;
    std::int64_t end = -1; // inclusive; -1: to the end of an unranged answer
    std::int64_t written = 0;
    bool ranged = false;
    bool done = false;
    int failures = 0; // in a row, without progress
    std::int64_t written_at_failure = -1;
    Clock::time_point retry_at{};
    CURL* easy = nullptr;
    bool paused = false;
    std::ofstream out;
    std::string write_error;
    int write_errno = 0; // the system's reason when writing the part file failed
    bool ignored_range = false;
    bool answer_checked = false; // this connection's status and range were checked
    std::string content_range;   // of this connection's answer
    int stalls = 0;              // connections that fell below the floor, with or without progress
    char error_buffer[CURL_ERROR_SIZE] = {};
    SegmentedDownloader::Impl* owner = nullptr;

    std::int64_t length() const { return end - start + 1; }
};

} // namespace

struct SegmentedDownloader::Impl
{
    std::vector<std::string> mirrors;
    std::filesystem::path destination;
    SegmentedDownloaderOptions options;
    std::string name;

    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool started = false; // size known or ended
    bool finished = false;
    bool successful = false;
    std::vector<std::string> errors;
    int os_errno = 0; // set when the part file could not be written: the next mirror would not help
    std::string os_error_file;

    std::atomic<std::int64_t> filesize{0};
    std::atomic<std::int64_t> downloaded{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::mutex multi_mutex; // keeps the multi handle alive while another thread wakes it
    CURLM* multi = nullptr;

    std::filesystem::path final_path() const { return destination / name; }
    std::filesystem::path part_path() const { return destination / (name + ".part"); }

    void wake()
    {
        std::lock_guard lock(multi_mutex);
        if (multi)
            curl_multi_wakeup(multi);
    }

    void add_error(std::string text)
    {
        if (options.logger)
            options.logger->warn("{}", text);
        std::lock_guard lock(mutex);
        errors.push_back(std::move(text));
    }

    void mark_started()
    {
        std::lock_guard lock(mutex);
        started = true;
        changed.notify_all();
    }

    void apply_common(CURL* easy, const std::string& url)
    {
        // Archives are checked by their digests afterwards, yet their connections are verified too.
        web_utils::detail::setup_transfer(easy, url,
                                          {.ca_file = options.ca_file,
                                           .connect_timeout = options.timeout,
                                           .idle_timeout = options.timeout});
        // A stop ends even a probe or a connection attempt that is still waiting for the server.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::check_stop);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    }

    static int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Impl*>(user)->stopped ? 1 : 0;
    }

    static std::size_t header_line(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* probe = static_cast<Probe*>(user);
        const std::string line(data, size * count);
        if (starts_with_nocase(line, "http/"))
            probe->ranges = false; // a new answer after a redirect
        else if (starts_with_nocase(line, "accept-ranges:"))
            probe->ranges = line.find("bytes") != std::string::npos;
        return size * count;
    }

    Probe probe(const std::string& url)
    {
        Probe result;
        CURL* easy = curl_easy_init();
        if (!easy) {
            result.error = "Failed to create a connection";
            return result;
        }
        char error_buffer[CURL_ERROR_SIZE] = {};
        apply_common(easy, url);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(options.timeout));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::header_line);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &result);
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            result.error =
                fmt::format("{}: {}", url, *error_buffer ? error_buffer : curl_easy_strerror(code));
        } else if (status == 405 || status == 501) {
            // No HEAD here: the file is fetched on one connection and its size learnt on the way.
            result.ok = true;
            result.ranges = false;
            result.url = url;
        } else if (status != 200) {
            result.error = fmt::format("{}: HTTP {}", url, status);
            result.give_up = status >= 400 && status < 500;
        } else {
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            char* effective = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
            result.ok = true;
            result.size = std::max<curl_off_t>(length, 0);
            result.url = effective ? effective : url;
        }
        curl_easy_cleanup(easy);
        return result;
    }

    static std::size_t segment_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* segment = static_cast<Segment*>(user);
        const std::string line(data, size * count);
        if (starts_with_nocase(line, "http/"))
            segment->content_range.clear(); // a new answer after a redirect
        else if (starts_with_nocase(line, "content-range:"))
            segment->content_range = line.substr(14);
        return size * count;
    }

    // Every ranged connection, a resumed one too, must be answered with exactly the bytes it asked for.
    static std::optional<std::string> check_answer(Segment& segment)
    {
        long status = 0;
        curl_easy_getinfo(segment.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status != 206) {
            segment.ignored_range = true;
            return std::nullopt;
        }
        long long from = -1, to = -1, total = -1;
        const std::string& range = segment.content_range;
        const auto unit = range.find("bytes");
        if (unit == std::string::npos ||
            std::sscanf(range.c_str() + unit + 5, " %lld-%lld/%lld", &from, &to, &total) != 3 ||
            from != segment.start + segment.written || to != segment.end ||
            total != segment.owner->filesize.load())
            return fmt::format("the server answered the range {}-{} with \"{}\"",
                               segment.start + segment.written, segment.end, trim(range));
        return std::nullopt;
    }

    static std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* segment = static_cast<Segment*>(user);
        const std::size_t bytes = size * count;
        // A pause holds even the bytes of a transfer already under way when it came: libcurl keeps
        // them until the connection goes on (or drops them with a ranged connection closed for it).
        if (segment->owner->paused) {
            segment->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (segment->ranged && !segment->answer_checked) {
            segment->answer_checked = true;
            const auto wrong = check_answer(*segment);
            if (segment->ignored_range)
                return CURL_WRITEFUNC_ERROR;
            if (wrong) {
                segment->write_error = *wrong;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (segment->end >= 0 &&
            segment->start + segment->written + static_cast<std::int64_t>(bytes) > segment->end + 1) {
            segment->write_error = "the server sent more than asked for";
            return CURL_WRITEFUNC_ERROR;
        }
        errno = 0;
        segment->out.write(data, static_cast<std::streamsize>(bytes));
        if (!segment->out) {
            segment->owner->note_write_failure(*segment, "write");
            return CURL_WRITEFUNC_ERROR;
        }
        segment->written += static_cast<std::int64_t>(bytes);
        segment->owner->downloaded += static_cast<std::int64_t>(bytes);
        segment->owner->throttle(static_cast<std::int64_t>(bytes));
        return bytes;
    }

    // Holds this thread while the run's shared limit is spent; a pause or a stop is not held up.
    void throttle(std::int64_t bytes)
    {
        if (options.budget)
            options.budget->take(bytes, [this] { return stopped.load() || paused.load(); });
    }

    bool limited() const { return options.budget && options.budget->rate() > 0; }

    // Opens the segment's connection from where it stopped.
    bool open(Segment& segment, CURLM* handle, const std::string& url)
    {
        segment.easy = curl_easy_init();
        if (!segment.easy)
            return false;
        segment.out = std::ofstream(part_path(), std::ios::in | std::ios::out | std::ios::binary);
        segment.out.seekp(segment.start + segment.written);
        if (!segment.out) {
            segment.write_error = "Failed to open " + part_path().string();
            curl_easy_cleanup(segment.easy);
            segment.easy = nullptr;
            return false;
        }
        segment.error_buffer[0] = '\0';
        segment.answer_checked = false;
        segment.content_range.clear();
        apply_common(segment.easy, url);
        // A trickle is a stalled attempt, not a slow success. Under a limit every connection of the run
        // shares it (up to three archives of several connections each): the floor sits well below a
        // connection's share, and small reads keep the shared budget's waits short.
        const std::int64_t rate = options.budget ? options.budget->rate() : 0;
        const long floor = rate > 0 ? std::min<long>(options.stall_floor, std::max<long>(1, rate / 32))
                                    : options.stall_floor;
        curl_easy_setopt(segment.easy, CURLOPT_LOW_SPEED_LIMIT, floor);
        curl_easy_setopt(segment.easy, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
        curl_easy_setopt(segment.easy, CURLOPT_HEADERFUNCTION, &Impl::segment_header);
        curl_easy_setopt(segment.easy, CURLOPT_HEADERDATA, &segment);
        curl_easy_setopt(segment.easy, CURLOPT_BUFFERSIZE,
                         rate > 0 ? LIMITED_RECEIVE_BUFFER : RECEIVE_BUFFER);
        curl_easy_setopt(segment.easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(segment.easy, CURLOPT_ERRORBUFFER, segment.error_buffer);
        curl_easy_setopt(segment.easy, CURLOPT_WRITEFUNCTION, &Impl::write_body);
        curl_easy_setopt(segment.easy, CURLOPT_WRITEDATA, &segment);
        curl_easy_setopt(segment.easy, CURLOPT_PRIVATE, &segment);
        if (segment.ranged) {
            const std::string range = fmt::format("{}-{}", segment.start + segment.written, segment.end);
            curl_easy_setopt(segment.easy, CURLOPT_RANGE, range.c_str());
        }
        curl_multi_add_handle(handle, segment.easy);
        return true;
    }

    void close(Segment& segment, CURLM* handle)
    {
        if (!segment.easy)
            return;
        curl_multi_remove_handle(handle, segment.easy);
        curl_easy_cleanup(segment.easy);
        segment.easy = nullptr;
        segment.paused = false;
        // Buffered bytes reach the disk only now: a full disk may show here first.
        errno = 0;
        segment.out.close();
        if (segment.out.fail() && segment.write_error.empty())
            note_write_failure(segment, "close");
    }

    void note_write_failure(Segment& segment, const char* what)
    {
        segment.write_errno = errno != 0 ? errno : EIO;
        segment.write_error = record_os_failure(what, segment.write_errno);
    }

    // The part file could not be made or written: the system's reason, kept for the caller.
    std::string record_os_failure(const char* what, int error_number)
    {
        const std::string file = part_path().string();
        std::lock_guard lock(mutex);
        if (os_errno == 0) {
            os_errno = error_number;
            os_error_file = file;
        }
        return fmt::format("Failed to {} {}: {}{}", what, file, std::strerror(error_number),
                           platform::is_disk_full(error_number) ? " (the disk is full)" : "");
    }

    // An unranged answer cannot continue where it broke off: it starts over.
    void restart_unranged(Segment& segment)
    {
        downloaded -= segment.written;
        segment.written = 0;
    }

    std::vector<Segment> plan(const Probe& probe)
    {
        std::vector<Segment> segments;
        const bool split = probe.ranges && probe.size >= 2 * MIN_SEGMENT_BYTES && options.connections > 1;
        const std::int64_t count =
            split ? std::min<std::int64_t>(options.connections, probe.size / MIN_SEGMENT_BYTES) : 1;
        segments = std::vector<Segment>(static_cast<std::size_t>(count));
        const std::int64_t piece = probe.size / count;
        for (std::int64_t i = 0; i < count; ++i) {
            Segment& segment = segments[static_cast<std::size_t>(i)];
            segment.owner = this;
            segment.ranged = split;
            segment.start = i * piece;
            segment.end = split ? (i + 1 == count ? probe.size - 1 : (i + 1) * piece - 1) : -1;
        }
        return segments;
    }

    // Downloads the whole file from one mirror into the part file. Returns an error text, or none.
    std::optional<std::string> transfer(const Probe& probe)
    {
        {
            errno = 0;
            std::ofstream create(part_path(), std::ios::binary | std::ios::trunc);
            if (!create)
                return record_os_failure("create", errno != 0 ? errno : EIO);
        }
        std::error_code error;
        if (probe.size > 0)
            std::filesystem::resize_file(part_path(), static_cast<std::uintmax_t>(probe.size), error);
        if (error)
            return record_os_failure("allocate", error.value());

        std::vector<Segment> segments = plan(probe);
        CURLM* handle = curl_multi_init();
        if (!handle)
            return "Failed to create a connection";
        {
            std::lock_guard lock(multi_mutex);
            multi = handle;
        }
        std::optional<std::string> failure;
        const bool unranged = !segments.front().ranged;

        while (!failure && !stopped) {
            const bool pause_now = paused;
            for (Segment& segment : segments) {
                if (!segment.easy)
                    continue;
                if (pause_now && !unranged) {
                    close(segment, handle); // it continues from its range on resumption
                } else if (segment.paused != pause_now) {
                    // Unranged: nothing to continue from, so the connection is held, not dropped. Marked
                    // first: going on hands over the held bytes at once, and a new pause marks it again.
                    segment.paused = pause_now;
                    curl_easy_pause(segment.easy, pause_now ? CURLPAUSE_ALL : CURLPAUSE_CONT);
                }
            }
            bool all_done = true;
            const auto now = Clock::now();
            for (Segment& segment : segments) {
                if (segment.done)
                    continue;
                all_done = false;
                if (!segment.easy && !pause_now && now >= segment.retry_at &&
                    !open(segment, handle, probe.url))
                    failure =
                        segment.write_error.empty() ? "Failed to create a connection" : segment.write_error;
            }
            if (all_done || failure)
                break;

            int running = 0;
            curl_multi_perform(handle, &running);
            while (CURLMsg* message = curl_multi_info_read(handle, &running)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Segment* segment = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&segment));
                const CURLcode code = message->data.result;
                long status = 0;
                curl_easy_getinfo(segment->easy, CURLINFO_RESPONSE_CODE, &status);
                const std::string detail = !segment->write_error.empty() ? segment->write_error
                                           : *segment->error_buffer      ? std::string(segment->error_buffer)
                                                                         : curl_easy_strerror(code);
                close(*segment, handle);
                const bool complete =
                    segment->ranged ? segment->written == segment->length()
                                    : code == CURLE_OK && (probe.size == 0 || segment->written == probe.size);
                if (code == CURLE_OK && complete && segment->write_error.empty()) {
                    segment->done = true;
                    continue;
                }
                if (segment->ignored_range) {
                    failure = fmt::format("{}: the server ignored a range request", probe.url);
                } else if (!segment->write_error.empty()) {
                    failure = segment->write_error;
                } else if (code == CURLE_HTTP_RETURNED_ERROR && status >= 400 && status < 500) {
                    failure = fmt::format("{}: HTTP {}", probe.url, status);
                } else if (code == CURLE_OPERATION_TIMEDOUT && ++segment->stalls >= MAX_CONNECTION_ATTEMPTS) {
                    failure = fmt::format("{}: stalled below {} bytes/s for {} s, {} times", probe.url,
                                          options.stall_floor, options.stall_seconds, segment->stalls);
                } else {
                    if (segment->written != segment->written_at_failure)
                        segment->failures = 0;
                    segment->written_at_failure = segment->written;
                    if (++segment->failures >= MAX_CONNECTION_ATTEMPTS) {
                        failure = fmt::format("{}: {}", probe.url,
                                              code == CURLE_OK ? "connection closed early" : detail);
                    } else {
                        if (!segment->ranged)
                            restart_unranged(*segment);
                        segment->retry_at = Clock::now() + RETRY_PAUSE;
                    }
                }
            }
            curl_multi_poll(handle, nullptr, 0, POLL_MS, nullptr);
        }
        for (Segment& segment : segments) {
            close(segment, handle);
            if (!failure && !segment.write_error.empty())
                failure = segment.write_error;
        }
        {
            std::lock_guard lock(multi_mutex);
            multi = nullptr;
        }
        curl_multi_cleanup(handle);
        if (stopped && !failure)
            failure = "Download stopped";
        if (!failure && probe.size == 0)
            filesize = downloaded.load();
        return failure;
    }

    void run()
    {
        ensure_curl();
        bool success = false;
        if (name.empty()) {
            add_error(fmt::format("Invalid file name in url: {}", mirrors.empty() ? "" : mirrors.front()));
        } else {
            for (const std::string& mirror : mirrors) {
                if (stopped)
                    break;
                if (try_mirror(mirror)) {
                    success = true;
                    break;
                }
                if (os_failure())
                    break; // our own disk refused: another mirror would not help
                downloaded = 0;
                filesize = 0;
            }
        }
        {
            std::lock_guard lock(mutex);
            started = true;
            finished = true;
            successful = success;
            changed.notify_all();
        }
    }

    bool os_failure() const
    {
        std::lock_guard lock(mutex);
        return os_errno != 0;
    }

    bool try_mirror(const std::string& url)
    {
        Probe found;
        for (int attempt = 1; !stopped; ++attempt) {
            found = probe(url);
            if (found.ok || found.give_up || attempt >= MAX_CONNECTION_ATTEMPTS)
                break;
            std::unique_lock lock(mutex);
            changed.wait_for(lock, RETRY_PAUSE, [&] { return stopped.load(); });
        }
        if (stopped)
            return false;
        if (!found.ok) {
            add_error(found.error);
            return false;
        }
        filesize = found.size;
        mark_started();
        if (auto failure = transfer(found)) {
            std::error_code ignored;
            std::filesystem::remove(part_path(), ignored);
            if (!stopped)
                add_error(*failure);
            return false;
        }
        std::error_code error;
        // Never a renamed file that is shorter or longer than the server announced.
        const auto written = std::filesystem::file_size(part_path(), error);
        if (!error && found.size > 0 && written != static_cast<std::uintmax_t>(found.size)) {
            add_error(fmt::format("{}: {} bytes written, {} announced", url, written, found.size));
            std::filesystem::remove(part_path(), error);
            return false;
        }
        std::filesystem::rename(part_path(), final_path(), error);
        if (error) {
            add_error(fmt::format("Failed to rename {}: {}", part_path().string(), error.message()));
            std::filesystem::remove(part_path(), error);
            return false;
        }
        return true;
    }
};

SegmentedDownloader::SegmentedDownloader(std::vector<std::string> mirrors, std::filesystem::path destination,
                                         SegmentedDownloaderOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->mirrors = std::move(mirrors);
    m_impl->destination = std::move(destination);
    m_impl->options = std::move(options);
    m_impl->options.connections = std::max(1, m_impl->options.connections);
    if (!m_impl->mirrors.empty())
        m_impl->name = file_name_of(m_impl->mirrors.front());
}

SegmentedDownloader::~SegmentedDownloader()
{
    stop();
    if (m_impl->worker.joinable())
        m_impl->worker.join();
}

void SegmentedDownloader::start()
{
    if (m_impl->worker.joinable())
        return;
    m_impl->worker = std::thread([impl = m_impl.get()] { impl->run(); });
}

void SegmentedDownloader::wait_until_started()
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait(lock, [&] { return m_impl->started; });
}

bool SegmentedDownloader::wait_finished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->finished; });
}

std::int64_t SegmentedDownloader::filesize() const
{
    return m_impl->filesize;
}

std::int64_t SegmentedDownloader::downloaded_bytes() const
{
    return m_impl->downloaded;
}

bool SegmentedDownloader::is_finished() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->finished;
}

bool SegmentedDownloader::is_successful() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->finished && m_impl->successful;
}

std::optional<SegmentedDownloader::OsFailure> SegmentedDownloader::os_failure() const
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->os_errno == 0)
        return std::nullopt;
    return OsFailure{m_impl->os_errno, m_impl->os_error_file};
}

std::vector<std::string> SegmentedDownloader::errors() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->errors;
}

std::filesystem::path SegmentedDownloader::file_path() const
{
    return m_impl->final_path();
}

void SegmentedDownloader::pause()
{
    m_impl->paused = true;
    m_impl->wake();
}

void SegmentedDownloader::resume()
{
    m_impl->paused = false;
    m_impl->wake();
}

void SegmentedDownloader::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopped = true;
        m_impl->changed.notify_all();
    }
    m_impl->wake();
}

} // namespace tw::download_manager
