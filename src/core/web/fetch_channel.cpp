// Encoding of the torrent-fetch worker's job and reports, one item per line.
#include "core/web/fetch_channel.h"
#include "base/utf8_path.h"

#include <sstream>
#include <stdexcept>

namespace tw::web_utils::channel {
namespace {

// Line breaks and backslashes escaped so that every item stays on one line.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The backslash itself must be escaped too. Otherwise a path such as C:\new would come
        // back with a line break in place of its \n; escaped, it travels as C:\\new.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Undoes escape() in one pass from left to right. Each escape consumes two characters, so \\n
// yields a backslash and an n; replacing the sequences one kind after another could turn it into a
// line break.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // A character other than n or r stands for itself, which is how a doubled backslash
        // becomes a single one.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Cuts at the first space only, so values may contain spaces: "file my pack.zip" gives the key
// "file" and the value "my pack.zip". A line without a space is all key with an empty value.
std::pair<std::string, std::string> split(const std::string& line)
{
    const auto space = line.find(' ');
    if (space == std::string::npos)
        return {line, {}};
    return {line.substr(0, space), unescape(line.substr(space + 1))};
}

} // namespace

std::string encode_job(const FetchJob& job)
{
    std::string out = "torrents_url " + escape(job.torrents_url) + "\n";
    out += "torrents_dir " + escape(utf8_from_path(job.torrents_dir)) + "\n";
    out += "num_attempt " + std::to_string(job.num_attempt) + "\n";
    out += "sleep_time " + std::to_string(job.sleep_time) + "\n";
    out += std::string("verify_ssl ") + (job.verify_ssl ? "1" : "0") + "\n";
    // One line per file; decode_job appends them as they come, which keeps their order.
    for (const auto& file : job.files)
        out += "file " + escape(file) + "\n";
    return out;
}

// Keys may come in any order. A repeated single-value key overwrites the earlier one, while "file"
// lines add up. Keys that are absent leave the defaults of FetchJob.
FetchJob decode_job(const std::string& text)
{
    FetchJob job;
    // These record that the line was present, not that its value is non-empty.
    bool has_url = false;
    bool has_dir = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        const auto [key, value] = split(line);
        if (key == "torrents_url") {
            job.torrents_url = value;
            has_url = true;
        } else if (key == "torrents_dir") {
            job.torrents_dir = path_from_utf8(value);
            has_dir = true;
        } else if (key == "num_attempt") {
            job.num_attempt = std::stoi(value);
        } else if (key == "sleep_time") {
            job.sleep_time = std::stoi(value);
        } else if (key == "verify_ssl") {
            job.verify_ssl = value != "0";
        } else if (key == "file") {
            job.files.push_back(value);
        } else {
            // A job with an unknown key is refused as a whole, whereas decode_line reports an
            // unknown line to its caller without throwing.
            throw std::invalid_argument("Unknown job line: " + key);
        }
    }
    if (!has_url || !has_dir)
        throw std::invalid_argument("The job names no torrents_url or torrents_dir");
    return job;
}

std::string encode_log(FetchLogLevel level, const std::string& message)
{
    return std::string(level == FetchLogLevel::Error ? "error " : "info ") + escape(message) + "\n";
}

std::string encode_result(bool ok)
{
    return ok ? "result 1\n" : "result 0\n";
}

// Expects the line without its line break: with one left on, "result 1" would no longer equal "1"
// after the split and would read as a failure. An unknown key leaves the kind at Unknown.
Line decode_line(const std::string& line)
{
    const auto [key, value] = split(line);
    Line decoded;
    if (key == "info" || key == "error") {
        decoded.kind = Line::Log;
        decoded.level = key == "error" ? FetchLogLevel::Error : FetchLogLevel::Info;
        decoded.message = value;
    } else if (key == "result") {
        decoded.kind = Line::Result;
        decoded.ok = value == "1";
    }
    return decoded;
}

} // namespace tw::web_utils::channel
