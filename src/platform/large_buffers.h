// Memory for buffers of many megabytes that are filled at once (a patch's windows and pieces).
#pragma once

#include <cstddef>

namespace tw::platform {

// Buffers at least this large are laid out for large pages.
inline constexpr std::size_t LARGE_BUFFER_SIZE = 2 * 1024 * 1024;

// `size` bytes, aligned to LARGE_BUFFER_SIZE and backed by large pages where the system gives them
// without a privilege: a 64 MiB buffer filled the first time otherwise takes 16 384 page faults. Throws
// std::bad_alloc; freed with free_large_buffer.
void* allocate_large_buffer(std::size_t size);
void free_large_buffer(void* data, std::size_t size) noexcept;

} // namespace tw::platform
