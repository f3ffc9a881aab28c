#include "platform/system_shell.h"

namespace tw::platform {

ChildOptions shell_command(const std::string& program, const std::vector<std::string>& args)
{
    // The values travel as positional parameters; the command text only names them, quoted, so the
    // shell never parses them.
    std::string script = "\"$1\"";
    for (std::size_t i = 0; i < args.size(); ++i)
        script += " \"${" + std::to_string(i + 2) + "}\"";
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script, "sh", program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return options;
}

} // namespace tw::platform
