// The lines that cross the pipes between GameUpdater and its worker process.
//
// Launcher to worker (the worker's standard input): the update list as one JSON line, then one archive
// name per line, in the order send_path received them, and at a close the stop request. Worker to launcher:
// one message per line, read by a single thread that applies them in order, so the denied file name is queued
// before the access flag rises and "done" (the running flag's fall) is always the last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::game_updater::channel {

// Names and file names travel as single lines: backslash, line feed and carriage return are escaped.
std::string escape(std::string_view text);
std::string unescape(std::string_view text);

// Asks the worker to end after the record or block it is at. No escaped name reads like this: escape()
// never puts a backslash before an 's'.
inline constexpr std::string_view STOP = "\\stop";

enum class Kind
{
    progress,     // complete_progress, a 32-bit float
    complete,     // complete_flag
    access_error, // access_error_flag
    exc,          // a denied file name for exc_queue
    alive,        // sign of life: bytes read and written so far within the item being applied
    os_error,     // the system's error number behind the access error (a full disk is not a refusal)
    done,         // running_flag cleared: the worker's last word
};

struct Message
{
    Kind kind = Kind::done;
    float number = 0;        // progress
    bool flag = false;       // complete, access_error
    std::uint64_t bytes = 0; // alive; os_error: the error number
    std::string text;        // exc
};

std::string format_progress(float value);
std::string format_flag(Kind kind, bool value);
std::string format_exc(std::string_view filename);
std::string format_alive(std::uint64_t bytes);
std::string format_os_error(int error_number);
std::string format_done();

// No value for a line that is no message.
std::optional<Message> parse(std::string_view line);

} // namespace tw::game_updater::channel
