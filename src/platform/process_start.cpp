// A detached start is a child process that outlives this one.
#include "platform/process_start.h"

#include "base/errors.h"
#include "base/utf8_path.h"
#include "platform/child_process.h"

namespace tw::platform {

std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{utf8_from_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        ChildProcess child(ChildOptions{.argv = std::move(argv), .lifetime = ChildLifetime::detached});
    } catch (const OsError& error) {
        return {error.error_number(), std::generic_category()};
    }
    return {};
}

} // namespace tw::platform
