// Digests of texts and files: SHA-256 of access keys, MD5 of packs and downloads, CRC-32 of zip entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The zip format's CRC-32 of the file's content. Throws tw::OsError when the file cannot be read.
std::uint32_t checksum_crc(const std::filesystem::path& path);

} // namespace tw::common
