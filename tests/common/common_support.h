// Helpers of the utilities tests: the log file, reference tools, hand-made archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// Sends the process's log to a file of its own and reads it back.
class CommonLog
{
public:
    CommonLog();
    ~CommonLog();
    CommonLog(const CommonLog&) = delete;
    CommonLog& operator=(const CommonLog&) = delete;

    std::string text() const;
    // True when a record of this level ("INFO", "WARNING", "ERROR") has exactly this message.
    bool has(const std::string& level, const std::string& message) const;
    // The number of records whose message begins with `prefix`.
    int count_starting(const std::string& prefix) const;

private:
    std::filesystem::path m_dir;
};

// Makes a file or folder immutable (chattr +i) for its lifetime: not even root may change or delete
// it, so failures of deletion and writing can be tested in a suite that runs as root.
class Immutable
{
public:
    explicit Immutable(std::filesystem::path path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_path;
    bool m_ok = false;
};

// The 32 hex digits `md5sum` prints for the file.
std::string reference_md5(const std::filesystem::path& file);

// An entry of an archive written by write_raw_zip.
struct RawEntry
{
    std::string name;
    std::string content;
    bool symlink = false; // stored with the Unix mode of a symbolic link
};

// Writes an archive with exactly these entry names (no clean-up of hostile names) through libzip.
void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries);

// Bytes of `size` that deflate poorly, so archives of them have sizeable compressed data.
std::string noise(std::size_t size, std::uint32_t seed = 1);

} // namespace tw::test
