// Encoding and decoding of the worker channel's lines.
#include "core/game_updater/worker_channel.h"

#include <fmt/format.h>

#include <charconv>

namespace tw::game_updater::channel {
namespace {

// The first word of each message. The format functions write these constants and parse() compares
// against them, so both directions agree. None may hold a space, since parse() ends the word at
// the first one.
constexpr std::string_view PROGRESS = "progress";
constexpr std::string_view COMPLETE = "complete";
constexpr std::string_view ACCESS_ERROR = "access_error";
constexpr std::string_view EXC = "exc";
constexpr std::string_view ALIVE = "alive";
constexpr std::string_view DONE = "done";
constexpr std::string_view OS_ERROR = "os_error";

// Takes exactly what format_flag() writes; "true" or an empty value gives no value, and parse()
// then rejects the whole line.
std::optional<bool> parse_flag(std::string_view value)
{
    if (value == "1")
        return true;
    if (value == "0")
        return false;
    return std::nullopt;
}

} // namespace

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is looked at once, so a backslash added here is not escaped again:
        // a, line feed, b becomes the four characters a\nb.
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

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept; the check also stops
        // the read below from passing the end.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other character stands for itself, which turns a doubled backslash into one. The
        // second backslash is consumed here, so \\n gives a backslash and an n, not a line feed.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string format_progress(float value)
{
    // The shortest text that reads back as the same float.
    return fmt::format("{} {}", PROGRESS, value);
}

std::string format_flag(Kind kind, bool value)
{
    // Every kind but complete is written as access_error, so pass only these two.
    return fmt::format("{} {}", kind == Kind::complete ? COMPLETE : ACCESS_ERROR, value ? 1 : 0);
}

std::string format_exc(std::string_view filename)
{
    return fmt::format("{} {}", EXC, escape(filename));
}

std::string format_alive(std::uint64_t bytes)
{
    return fmt::format("{} {}", ALIVE, bytes);
}

std::string format_os_error(int error_number)
{
    return fmt::format("{} {}", OS_ERROR, error_number);
}

std::string format_done()
{
    return std::string(DONE);
}

std::optional<Message> parse(std::string_view line)
{
    // Only the first space separates, so a file name after "exc" keeps its own spaces.
    const auto space = line.find(' ');
    const auto word = line.substr(0, space);
    const auto value = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    Message message;
    if (word == DONE && space == std::string_view::npos) {
        message.kind = Kind::done;
        return message;
    }
    if (space == std::string_view::npos)
        return std::nullopt;
    if (word == PROGRESS) {
        // from_chars, unlike strtof, ignores the C locale that the GUI application sets.
        message.kind = Kind::progress;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), message.number);
        // The number must fill the whole value: "12.5x" stops at the x and is refused, as is an
        // empty value.
        if (ec != std::errc() || ptr != value.data() + value.size())
            return std::nullopt;
        return message;
    }
    if (word == COMPLETE || word == ACCESS_ERROR) {
        const auto flag = parse_flag(value);
        if (!flag)
            return std::nullopt;
        message.kind = word == COMPLETE ? Kind::complete : Kind::access_error;
        message.flag = *flag;
        return message;
    }
    if (word == EXC) {
        message.kind = Kind::exc;
        message.text = unescape(value);
        return message;
    }
    // Both numbers land in the unsigned bytes field, so a negative one is refused.
    if (word == ALIVE || word == OS_ERROR) {
        message.kind = word == ALIVE ? Kind::alive : Kind::os_error;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), message.bytes);
        if (ec != std::errc() || ptr != value.data() + value.size())
            return std::nullopt;
        return message;
    }
    return std::nullopt;
}

} // namespace tw::game_updater::channel
