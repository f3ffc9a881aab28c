// C streams over file names of any language, and their 64-bit positions: on Windows the narrow C
// functions would take the file name in the ANSI code page and positions as 32-bit longs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace tw::platform {

// fopen with a mode of ASCII letters ("rb", "r+b", "ab", ...); null with errno set on failure.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// A new file opened for reading and writing ("w+b"), created by this call or not at all: an existing
// file or link of that name fails with errno EEXIST. Null with errno set on failure.
std::FILE* create_new_c_file(const std::filesystem::path& path);

// Moves to `offset` from the start; false with errno set on failure.
bool seek_c_file(std::FILE* file, std::uint64_t offset);
// The current position; -1 with errno set on failure.
std::int64_t tell_c_file(std::FILE* file);
// The size of the open file; -1 on failure.
std::int64_t c_file_size(std::FILE* file);

} // namespace tw::platform
