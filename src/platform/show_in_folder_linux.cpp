// Linux: a desktop's file manager selects a file through the FreeDesktop FileManager1 D-Bus interface;
// without a session bus or such a service, xdg-open opens the folder. Argument vectors only.
#include "platform/show_in_folder.h"

#include "base/errors.h"
#include "platform/child_process.h"

#include <chrono>
#include <string>

namespace tw::platform {
namespace {

// A file:// URI of an absolute path, every byte outside the unreserved set and '/' percent-encoded.
std::string file_uri(const std::filesystem::path& path)
{
    // Upper-case digits, the form RFC 3986 recommends for percent-encoding.
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15; a signed char above
    // 0x7F would give a negative index into hex.
    for (const unsigned char c : std::filesystem::absolute(path).lexically_normal().string()) {
        // Tested by hand rather than with isalnum, whose answer depends on the locale. A blank
        // (0x20) becomes "%20", and a comma becomes "%2C", which matters to the caller: dbus-send
        // splits an array argument at commas.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

// True only when dbus-send ran and exited with 0. Any other outcome is false, which makes
// show_in_folder open the folder instead.
bool ask_file_manager(const std::filesystem::path& file)
{
    const std::filesystem::path dbus_send = find_program("dbus-send");
    if (dbus_send.empty() || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    try {
        ChildProcess child(
            {.argv = {dbus_send.string(), "--session", "--print-reply", "--reply-timeout=3000",
                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(file), "string:"},
             .quiet = true});
        // --print-reply makes dbus-send wait for the answer, so its exit code tells whether the
        // call worked. Its own limit of 3000 ms runs out before these 5 seconds, so the kill is
        // for a dbus-send that hangs.
        const auto code = child.wait_for(std::chrono::seconds(5));
        if (!code) {
            child.kill();
            child.wait();
            return false;
        }
        return *code == 0;
    } catch (const OsError&) {
        return false;
    }
}

} // namespace

// Success means that xdg-open was started: it runs detached and its exit code is not looked at.
std::error_code open_folder(const std::filesystem::path& folder)
{
    const std::filesystem::path opener = find_program("xdg-open");
    if (opener.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    try {
        // An absolute path begins with '/', so a folder named like an option ("-x") is not read as
        // one.
        ChildProcess child({.argv = {opener.string(), std::filesystem::absolute(folder).string()},
                            .lifetime = ChildLifetime::detached,
                            .quiet = true});
    } catch (const OsError& error) {
        return {error.error_number(), std::generic_category()};
    }
    return {};
}

// Can block for about five seconds while the file manager is asked.
std::error_code show_in_folder(const std::filesystem::path& file)
{
    if (ask_file_manager(file))
        return {};
    return open_folder(file.parent_path());
}

} // namespace tw::platform
