// Scratch folders and whole-file reads and writes for tests.
#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tw::test {

ScratchDir::ScratchDir()
{
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if no other test has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tarnwick-test-%08x", random());
        const auto candidate = std::filesystem::temp_directory_path() / name;
        // Returns false when the folder already exists, so creating it is also the test for a free
        // name, with no gap between the two.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no free scratch folder name");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
#endif
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are on Windows. A file that can't be opened reads as an
    // empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    // Replaces earlier content; the parent folder must already exist.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

} // namespace tw::test
