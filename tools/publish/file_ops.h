// File helpers of the publishing tool; every failure is a PublishError naming the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::publish {

// A hard link where the file system allows one (the old tree and the new one are siblings), a copy
// otherwise. Folders of `to` are created.
void link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// A real copy: the content folder may be changed in place after publishing, a link would follow it.
void duplicate_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `length` bytes from `offset` of `from` (fewer where it ends) into a new file `to`.
void copy_range(const std::filesystem::path& from, std::uint64_t offset, std::uint64_t length,
                const std::filesystem::path& to);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// MD5 as 32 lowercase hexadecimal digits.
std::string md5_of(const std::filesystem::path& path);

std::uint64_t size_of(const std::filesystem::path& path);

} // namespace tw::publish
