// The two kinds of failure that become launcher states: an operating-system failure (with its error
// number and, for a denied access, the file's name) and every other failure.
#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// A file, folder or process operation refused by the operating system. Leads to FILEACCESS_ERROR.
class OsError : public std::runtime_error
{
public:
    OsError(int error_number, const std::string& message, std::string filename = {})
        : std::runtime_error(message), m_errno(error_number), m_filename(std::move(filename))
    {}

    int error_number() const noexcept { return m_errno; }
    const std::string& filename() const noexcept { return m_filename; }

private:
    int m_errno;
    std::string m_filename;
};

// Work ended on request between two of its steps (a record, a block, a digest's read), leaving what it
// wrote in a state the next run takes up: the launcher is closing. Neither kind of failure, nothing to
// report.
class StopRequested : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    StopRequested() : std::runtime_error("stopped") {}
};

} // namespace tw
