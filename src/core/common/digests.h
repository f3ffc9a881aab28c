// Digests of texts and files: SHA-256 of access keys, MD5 of packs and downloads, CRC-32 of zip entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::common {

// Files are read in blocks of this size, so a digest of a file of any size needs constant memory.
inline constexpr std::size_t HASH_CHUNK_SIZE = 8192;

// SHA-256 of the text's bytes (UTF-8), as 64 lowercase hexadecimal digits.
std::string get_hash(std::string_view key);

// MD5 of the file's content as 32 lowercase hexadecimal digits; logs and gives no value on any error.
std::optional<std::string> checksum_md5(const std::filesystem::path& path);
// The same, asking `stop` between blocks: true gives no value at once, without a log line.
std::optional<std::string> checksum_md5(const std::filesystem::path& path, const std::function<bool()>& stop);

// MD5 of bytes that pass by in pieces, such as those an extraction writes.
class Md5Stream
{
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void update(const void* data, std::size_t size);
    // 32 lowercase hexadecimal digits of everything given so far; the stream starts over.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// What the self-update checks of a file it holds open.
struct OpenFileDigests
{
    std::uint64_t size = 0;
    std::string md5;    // 32 lowercase hexadecimal digits
    std::string sha256; // 64 lowercase hexadecimal digits
};

// Size, MD5 and SHA-256 of the open file's content from its start, read through `file` (so a file
// replaced under its name meanwhile does not count; what was written through it must be flushed); no
// value, with a log line, when it cannot be read.
std::optional<OpenFileDigests> digests_of_open_file(std::FILE* file);

// The zip format's CRC-32 of the file's content. Throws tw::OsError when the file cannot be read.
std::uint32_t checksum_crc(const std::filesystem::path& path);

} // namespace tw::common
