// Linux: the desktop's opener, xdg-open, started with an argument vector, never through a shell. It is
// detached (a session of its own, so a browser it starts does not die with our process group) and
// quiet (the null device for its streams, none of our descriptors).
#include "platform/open_url.h"

#include "base/errors.h"
#include "platform/child_process.h"

namespace tw::platform {

std::error_code open_url(const std::string& url)
{
    const std::filesystem::path opener = find_program("xdg-open");
    if (opener.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    try {
        ChildProcess child(
            {.argv = {opener.string(), url}, .lifetime = ChildLifetime::detached, .quiet = true});
    } catch (const OsError& error) {
        return {error.error_number(), std::generic_category()};
    }
    return {};
}

} // namespace tw::platform
