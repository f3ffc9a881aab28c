// A child process with pipes to its standard input and output that dies with this process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::web_utils {

class ChildProcess
{
public:
    virtual ~ChildProcess() = default;

    // Starts `program` with `args` (no shell). Its standard error is this process's. Throws tw::OsError.
    static std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

    // Writes to the child's standard input; false when the child no longer reads.
    virtual bool write_input(const std::string& text) = 0;
    virtual void close_input() = 0;
    // The next line of the child's standard output without its line break; no value at its end.
    virtual std::optional<std::string> read_line() = 0;
    // Waits for the end of the child; its exit status, or -1 when it was killed.
    virtual int wait() = 0;
};

} // namespace tw::web_utils
