// Helpers of the record and settings tests: the AES Crypt fixtures, the log file, exact comparison.
#pragma once

#include "core/records/record_value.h"

#include <filesystem>
#include <string>

namespace tw::test {

// A file of the shared AES Crypt fixtures; fails the test when the fixture folder is missing.
std::filesystem::path aescrypt_fixture(const std::string& name);

// Sends the process's log to `file` and reads it back.
class LogCapture
{
public:
    explicit LogCapture(std::filesystem::path file);
    ~LogCapture();
    std::string text() const;

private:
    std::filesystem::path m_file;
};

// Same kinds and contents, floats compared bit for bit.
bool same_record(const common::RecordValue& a, const common::RecordValue& b);

// Readable form of a record for failure messages.
std::string describe(const common::RecordValue& value);

} // namespace tw::test
