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

// Flushes the stream and asks the system to put its data on the disk, so it survives a power loss;
// false with errno set on failure.
bool sync_c_file(std::FILE* file);
// Cuts or extends the open file to `size` bytes (flushing the stream first); false with errno set.
bool resize_c_file(std::FILE* file, std::uint64_t size);
// Makes the folder's entries (a file created, renamed or removed in it) durable where the system
// needs that asked for; false with errno set on failure.
bool sync_folder(const std::filesystem::path& folder);

} // namespace tw::platform
