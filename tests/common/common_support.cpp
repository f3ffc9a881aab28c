// Helpers of the utilities tests.
#include "common/common_support.h"

#include "core/logging/log.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <random>
#include <sstream>
#include <stdexcept>

namespace tw::test {

// Gives tests a private log file to search, files that resist deletion, and reference digests and
// archives to compare against. Log queries read the file afresh, so they see what has been written
// up to that moment. The two guard classes undo their effect on destruction, and the external
// tools run as child processes judged by exit status.
CommonLog::CommonLog()
{
    char pattern[] = "/tmp/tarnwick-common-log-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    logging::setup({m_dir / "launcher.log"});
}

CommonLog::~CommonLog()
{
    logging::shutdown();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_dir, ignored);
}

std::string CommonLog::text() const
{
    return read_file(m_dir / "launcher.log");
}

bool CommonLog::has(const std::string& level, const std::string& message) const
{
    // The closing newline makes the match exact: "disk" does not find a record saying "disk full".
    return text().find("\t[" + level + "]\t" + message + "\n") != std::string::npos;
}

int CommonLog::count_starting(const std::string& prefix) const
{
    int count = 0;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        // In "t\t[INFO]\tFailed" the level starts at 2 and "]\t" is at 7, so the message begins at
        // 9. Without "\t[", npos + 1 wraps to 0 and the search covers the whole line.
        const auto tab = line.find("]\t", line.find("\t[") + 1);
        if (tab != std::string::npos && line.compare(tab + 2, prefix.size(), prefix) == 0)
            ++count;
    }
    return count;
}

Immutable::Immutable(std::filesystem::path path) : m_path(std::move(path))
{
    m_ok = run_process({"/usr/bin/chattr", "+i", m_path.string()}).exit_status == 0;
}

Immutable::~Immutable()
{
    // Cleared only if it was set here; a folder holding the file cannot be removed before this
    // runs.
    if (m_ok)
        run_process({"/usr/bin/chattr", "-i", m_path.string()});
}

std::string reference_md5(const std::filesystem::path& file)
{
    const auto result = run_process({"/usr/bin/md5sum", file.string()});
    if (result.exit_status != 0 || result.out.size() < 32)
        throw std::runtime_error("md5sum failed: " + result.err);
    return result.out.substr(0, 32);
}

void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << "zip_open " << error;
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.content.empty() || entry.name.empty() || entry.name.back() != '/') {
            // The final 0 leaves the buffer owned by `entries`; libzip reads it as late as
            // zip_close, so it must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        } else {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip);
        // The Unix mode sits in the upper 16 bits of the attributes; the entry's content serves as
        // the link target.
        if (entry.symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

std::string noise(std::size_t size, std::uint32_t seed)
{
    // The standard fixes this generator's output, so equal sizes and seeds give equal bytes on
    // every run.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace tw::test
